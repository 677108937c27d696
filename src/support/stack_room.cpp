/*
 * stack_room.cpp --
 *
 *	The calling thread's stack bounds, and the nesting scan that tells how
 *	deep Tcl's parser will recurse over a text (see stack_room.h).
 */

#include "support/stack_room.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bridge {

namespace {

/*
 * The lowest address of the calling thread's stack that Tcl may use (the
 * stack's end plus the reserve), found on the thread's first call; 0 until
 * then.
 */
thread_local std::uintptr_t stackFloor = 0;

/*
 * CurrentStackPointer --
 *
 *	Returns an address inside the caller's frame. Not inlined, so that it
 *	is one frame below the caller and never optimised into a register.
 */

__attribute__((noinline)) std::uintptr_t
CurrentStackPointer()
{
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
}

/*
 * FindStackFloor --
 *
 *	Returns the lowest address Tcl may use on the calling thread: the low
 *	end of its stack (the stack grows down on every platform this library
 *	builds for) plus the reserve. When the bounds cannot be read, assumes
 *	1 MB below the current frame, a JVM thread's default.
 */

std::uintptr_t
FindStackFloor()
{
    std::uintptr_t here = CurrentStackPointer();
    std::uintptr_t low = (here > (1u << 20)) ? here - (1u << 20) : 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
	void *address = nullptr;
	std::size_t size = 0;
	if (pthread_attr_getstack(&attr, &address, &size) == 0
		&& address != nullptr) {
	    low = reinterpret_cast<std::uintptr_t>(address);
	}
	pthread_attr_destroy(&attr);
    }
    return low + STACK_RESERVE_BYTES;
}

/*
 * Character classes of the nesting scan. ORDINARY characters never change
 * its state; the scan runs over them without looking further.
 */

enum CharClass : unsigned char {
    ORDINARY, SPACE, NEWLINE, SEMICOLON, BACKSLASH, OPEN_BRACKET,
    CLOSE_BRACKET, DOLLAR, QUOTE, OPEN_BRACE, CLOSE_BRACE, CLOSE_PAREN, HASH
};

struct ClassTable {
    unsigned char of[256];
    ClassTable() : of() {
	of[static_cast<unsigned char>(' ')] = SPACE;
	of[static_cast<unsigned char>('\t')] = SPACE;
	of[static_cast<unsigned char>('\v')] = SPACE;
	of[static_cast<unsigned char>('\f')] = SPACE;
	of[static_cast<unsigned char>('\r')] = SPACE;
	of[static_cast<unsigned char>('\n')] = NEWLINE;
	of[static_cast<unsigned char>(';')] = SEMICOLON;
	of[static_cast<unsigned char>('\\')] = BACKSLASH;
	of[static_cast<unsigned char>('[')] = OPEN_BRACKET;
	of[static_cast<unsigned char>(']')] = CLOSE_BRACKET;
	of[static_cast<unsigned char>('$')] = DOLLAR;
	of[static_cast<unsigned char>('"')] = QUOTE;
	of[static_cast<unsigned char>('{')] = OPEN_BRACE;
	of[static_cast<unsigned char>('}')] = CLOSE_BRACE;
	of[static_cast<unsigned char>(')')] = CLOSE_PAREN;
	of[static_cast<unsigned char>('#')] = HASH;
    }
};

const ClassTable charClass;

/*
 * What an open frame of the scan is: a command substitution, an array
 * index, a double-quoted word, a braced word (whose contents are scanned as
 * a script), or a comment.
 */

enum FrameKind : unsigned char {
    COMMAND, INDEX, QUOTED_WORD, BRACED_WORD, COMMENT
};

struct Frame {
    FrameKind kind;
    long outerBase;		/* BRACED_WORD: the base in force before */
};

/*
 * FrameStack --
 *
 *	The scan's open frames: a few inline, more on the heap. push returns
 *	false when the heap runs out.
 */

class FrameStack {
public:
    FrameStack() = default;
    ~FrameStack() {
	if (frames_ != inline_) {
	    std::free(frames_);
	}
    }
    FrameStack(const FrameStack &) = delete;
    FrameStack &operator=(const FrameStack &) = delete;

    bool push(FrameKind kind, long outerBase) {
	if (count_ == capacity_ && !grow()) {
	    return false;
	}
	frames_[count_].kind = kind;
	frames_[count_].outerBase = outerBase;
	count_++;
	return true;
    }
    Frame pop() { return frames_[--count_]; }
    bool empty() const { return count_ == 0; }
    FrameKind top() const { return frames_[count_ - 1].kind; }

private:
    bool grow() {
	std::size_t capacity = capacity_ * 2;
	void *grown = (frames_ == inline_)
		? std::malloc(capacity * sizeof(Frame))
		: std::realloc(frames_, capacity * sizeof(Frame));
	if (grown == nullptr) {
	    return false;
	}
	if (frames_ == inline_) {
	    for (std::size_t i = 0; i < count_; i++) {
		static_cast<Frame *>(grown)[i] = inline_[i];
	    }
	}
	frames_ = static_cast<Frame *>(grown);
	capacity_ = capacity;
	return true;
    }

    Frame inline_[64];
    Frame *frames_ = inline_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 64;
};

bool
IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
	    || (c >= '0' && c <= '9') || c == '_';
}

bool
EndsWord(char c)
{
    unsigned char cls = charClass.of[static_cast<unsigned char>(c)];
    return cls == SPACE || cls == NEWLINE || cls == SEMICOLON;
}

/*
 * SkipBracedName --
 *
 *	Returns the position after the name of a ${name} variable whose open
 *	brace is at text[open]: the name ends at the first close brace, which
 *	is left for the caller, since it counts like every brace. A close
 *	brace after a backslash ends the name too, but as Tcl's brace count
 *	skips it, so does the balance. Adds the name's open braces to
 *	*balance.
 */

std::size_t
SkipBracedName(const char *text, std::size_t length, std::size_t open,
	long *balance)
{
    ++*balance;
    std::size_t i = open + 1;
    while (i < length && text[i] != '}') {
	if (text[i] == '\\') {
	    if (i + 1 < length && text[i + 1] == '}') {
		return i + 2;
	    }
	    i += 2;
	} else {
	    if (text[i] == '{') {
		++*balance;
	    }
	    i++;
	}
    }
    return (i < length) ? i : length;
}

std::size_t ScanNesting(const char *text, std::size_t length,
	NestingStart start, bool countBraces);

/*
 * CountOpeners --
 *
 *	Returns how many of the text's bytes are open brackets or open
 *	parentheses, and open braces too when braces is true: every level of
 *	the nesting scans begins at one of them, so their count bounds the
 *	depth, and counting them is several times faster than the scan.
 */

std::size_t
CountOpeners(const char *text, std::size_t length, bool braces)
{
    std::size_t openers = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    /*
     * Sixteen bytes at a time: a byte that is an opener compares as all
     * ones (minus one), which is subtracted from its lane of counts; after
     * at most 255 blocks, before a lane can overflow, the lanes are summed
     * (psadbw) into openers. Several times fewer instructions than the
     * compiler's own widening of the loop below.
     */
    const __m128i bracket = _mm_set1_epi8('[');
    const __m128i paren = _mm_set1_epi8('(');
    const __m128i brace = braces ? _mm_set1_epi8('{') : bracket;
    while (i + 16 <= length) {
	std::size_t blocks = (length - i) / 16;
	if (blocks > 255) {
	    blocks = 255;
	}
	__m128i counts = _mm_setzero_si128();
	for (std::size_t b = 0; b < blocks; b++, i += 16) {
	    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
	    counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_or_si128(
		    _mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, paren)),
		    _mm_cmpeq_epi8(v, brace)));
	}
	__m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
	openers += static_cast<std::size_t>(_mm_cvtsi128_si32(sums))
		+ static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < length; i++) {
	openers += (text[i] == '[') | (text[i] == '(')
		| (braces & (text[i] == '{'));
    }
    return openers;
}

} // namespace

/*
 * StackRoom --
 *
 *	See stack_room.h.
 */

std::size_t
StackRoom()
{
    if (stackFloor == 0) {
	stackFloor = FindStackFloor();
    }
    std::uintptr_t here = CurrentStackPointer();
    return (here > stackFloor) ? here - stackFloor : 0;
}

/*
 * StackNestingBound --
 *
 *	See stack_room.h.
 */

std::size_t
StackNestingBound(const char *text, std::size_t length, NestingStart start,
	std::size_t cheap)
{
    std::size_t openers = CountOpeners(text, length, false);
    return (openers <= cheap) ? openers : StackNesting(text, length, start);
}

/*
 * CompileNestingBound --
 *
 *	See stack_room.h.
 */

std::size_t
CompileNestingBound(const char *text, std::size_t length, std::size_t cheap)
{
    std::size_t openers = CountOpeners(text, length, true);
    return (openers <= cheap) ? openers : CompileNesting(text, length);
}

/*
 * RegexpNesting --
 *
 *	See stack_room.h.
 */

std::size_t
RegexpNesting(const char *pattern, std::size_t length)
{
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < length; i++) {
	if (pattern[i] == '\\') {
	    i++;
	} else if (pattern[i] == '(') {
	    if (++depth > deepest) {
		deepest = depth;
	    }
	} else if (pattern[i] == ')' && depth > 0) {
	    depth--;
	}
    }
    return deepest;
}

/*
 * GlobStars --
 *
 *	See stack_room.h.
 */

std::size_t
GlobStars(const char *pattern, std::size_t length)
{
    std::size_t stars = 0;
    for (std::size_t i = 0; i < length; i++) {
	if (pattern[i] == '\\') {
	    i++;
	} else if (pattern[i] == '*') {
	    stars++;
	    while (i + 1 < length && pattern[i + 1] == '*') {
		i++;
	    }
	}
    }
    return stars;
}

/*
 * LevelsThatFit --
 *
 *	See stack_room.h.
 */

int
LevelsThatFit(std::size_t room, int max)
{
    std::size_t levels = room / EVAL_LEVEL_BYTES;
    if (levels < 1) {
	levels = 1;
    }
    return (levels < static_cast<std::size_t>(max)) ? static_cast<int>(levels)
	    : max;
}

/*
 * StackNesting --
 *
 *	See stack_room.h. The scan keeps a stack of open frames, as Tcl's
 *	parser keeps C frames. In script context (the text itself, a command
 *	substitution, a braced word's contents) it tracks where commands and
 *	words begin, because only there a "#" starts a comment and a quote or
 *	brace starts a quoted or braced word; a close bracket ends a command
 *	substitution only in script context.
 *
 *	A braced word ends where Tcl's brace count ends it, whatever its
 *	contents look like, and everything opened inside it closes with it.
 *	The scan counts every brace that no backslash hides into one balance;
 *	a braced word remembers the balance before its open brace and ends at
 *	the close brace that brings the balance back to it. So no text is
 *	looked at twice, however deep the braces nest.
 *
 *	A braced word may be evaluated later as a script, or substituted as
 *	text (subst), where a "#" is no comment. So a comment is scanned as
 *	subst would scan it: its brackets open command substitutions, which
 *	may run past the end of its line. Counting them where Tcl would not
 *	only makes the result larger.
 *
 *	The frames that cost Tcl a level are command substitutions and array
 *	indexes; their most at once is the result.
 */

std::size_t
StackNesting(const char *text, std::size_t length, NestingStart start)
{
    return ScanNesting(text, length, start, false);
}

/*
 * CompileNesting --
 *
 *	See stack_room.h: the scan of StackNesting, with braced words in
 *	script context counted as levels.
 */

std::size_t
CompileNesting(const char *text, std::size_t length)
{
    return ScanNesting(text, length, NestingStart::SCRIPT, true);
}

namespace {

/*
 * ScanNesting --
 *
 *	The scan behind StackNesting and CompileNesting: countBraces makes a
 *	braced word that begins a word in script context a level too, as
 *	Tcl's compiler recurses into each body it compiles inline.
 */

std::size_t
ScanNesting(const char *text, std::size_t length, NestingStart start,
	bool countBraces)
{
    const std::size_t FAILED = static_cast<std::size_t>(-1);
    FrameStack frames;
    std::size_t depth = 0, deepest = 0;
    long balance = 0;		/* open braces less close braces */
    long base = 0;		/* balance before the innermost braced word */
    std::size_t braced = 0;	/* braced words open */
    bool commandStart = true, wordStart = true;
    std::size_t i = 0;

    if (start == NestingStart::QUOTED) {
	if (length == 0 || !frames.push(QUOTED_WORD, 0)) {
	    return 0;
	}
	i = 1;
    }

    while (i < length) {
	unsigned char cls = charClass.of[static_cast<unsigned char>(text[i])];
	if (cls == CLOSE_BRACE) {
	    if (--balance == base && braced > 0) {
		/* The braced word ends: close all that opened inside it. */
		Frame frame;
		do {
		    frame = frames.pop();
		    if (frame.kind == COMMAND || frame.kind == INDEX) {
			depth--;
		    }
		} while (frame.kind != BRACED_WORD);
		if (countBraces) {
		    depth--;
		}
		base = frame.outerBase;
		braced--;
	    }
	    commandStart = wordStart = false;
	    i++;
	    continue;
	}
	FrameKind context = frames.empty()
		? (start == NestingStart::QUOTED ? QUOTED_WORD : COMMAND)
		: frames.top();
	bool script = (context == COMMAND || context == BRACED_WORD);

	if (script) {
	    if (cls == SPACE || cls == NEWLINE || cls == SEMICOLON
		    || (cls == BACKSLASH && i + 1 < length
			    && text[i + 1] == '\n')) {
		if (cls == NEWLINE || cls == SEMICOLON) {
		    commandStart = true;
		}
		wordStart = true;
		i += (cls == BACKSLASH) ? 2 : 1;
		continue;
	    }
	    if (commandStart && cls == HASH) {
		if (!frames.push(COMMENT, 0)) {
		    return FAILED;
		}
		commandStart = wordStart = false;
		i++;
		continue;
	    }
	    if (cls == CLOSE_BRACKET) {
		if (!frames.empty() && context == COMMAND) {
		    frames.pop();
		    depth--;
		    commandStart = wordStart = false;
		} else if (frames.empty()
			&& start == NestingStart::NESTED_SCRIPT) {
		    commandStart = wordStart = true;
		} else {
		    commandStart = wordStart = false;
		}
		i++;
		continue;
	    }
	    bool atWord = wordStart;
	    commandStart = wordStart = false;
	    if (atWord && cls == OPEN_BRACE) {
		if (i + 3 < length && text[i + 1] == '*' && text[i + 2] == '}'
			&& !EndsWord(text[i + 3])) {
		    /* {*} expands the word that follows. */
		    i += 3;
		    wordStart = true;
		    continue;
		}
		if (!frames.push(BRACED_WORD, base)) {
		    return FAILED;
		}
		base = balance++;
		braced++;
		if (countBraces && ++depth > deepest) {
		    deepest = depth;
		}
		commandStart = wordStart = true;
		i++;
		continue;
	    }
	    if (atWord && cls == QUOTE) {
		if (!frames.push(QUOTED_WORD, 0)) {
		    return FAILED;
		}
		i++;
		continue;
	    }
	} else if (cls == QUOTE && context == QUOTED_WORD) {
	    frames.pop();
	    if (frames.empty() && start == NestingStart::QUOTED) {
		break;			/* Tcl stops at the close quote. */
	    }
	    i++;
	    continue;
	} else if (cls == NEWLINE && context == COMMENT) {
	    frames.pop();
	    commandStart = wordStart = true;
	    i++;
	    continue;
	} else if (cls == CLOSE_PAREN && context == INDEX) {
	    frames.pop();
	    depth--;
	    i++;
	    continue;
	}

	/* Substitutions, the same in every context. */
	switch (cls) {
	case BACKSLASH:
	    /* The character after it counts for nothing, not even a brace. */
	    i += 2;
	    break;
	case OPEN_BRACE:
	    balance++;
	    i++;
	    break;
	case OPEN_BRACKET:
	    if (!frames.push(COMMAND, 0)) {
		return FAILED;
	    }
	    if (++depth > deepest) {
		deepest = depth;
	    }
	    commandStart = wordStart = true;
	    i++;
	    break;
	case DOLLAR:
	    i++;
	    if (i < length && text[i] == '{') {
		i = SkipBracedName(text, length, i, &balance);
		break;
	    }
	    while (i < length) {
		if (IsNameChar(text[i])) {
		    i++;
		} else if (text[i] == ':' && i + 1 < length
			&& text[i + 1] == ':') {
		    while (i < length && text[i] == ':') {
			i++;
		    }
		} else {
		    break;
		}
	    }
	    if (i < length && text[i] == '(') {
		if (!frames.push(INDEX, 0)) {
		    return FAILED;
		}
		if (++depth > deepest) {
		    deepest = depth;
		}
		i++;
	    }
	    break;
	default:
	    i++;
	    /* Runs of ordinary characters need no further look. */
	    while (i < length
		    && charClass.of[static_cast<unsigned char>(text[i])]
			    == ORDINARY) {
		i++;
	    }
	    break;
	}
    }
    return deepest;
}

} // namespace

} // namespace bridge
