/*
 * The nesting scan and the per-level stack figures, checked against what
 * Tcl really uses: each text is parsed or evaluated on a thread whose stack
 * is painted first, and the high-water mark is read back.
 */

#include "support/stack_room.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <tcl.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using bridge::NestingStart;
using bridge::StackNesting;

std::size_t
Nesting(const std::string &text, NestingStart start = NestingStart::SCRIPT)
{
    return StackNesting(text.data(), text.size(), start);
}

std::string
Repeat(const std::string &piece, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) {
	out += piece;
    }
    return out;
}

TEST(StackNesting, CountsWhatTclNests)
{
    struct Case {
	const char *text;
	NestingStart start;
	std::size_t depth;
    } cases[] = {
	{"set a 1", NestingStart::SCRIPT, 0},
	{"set a [b [c]] [d]", NestingStart::SCRIPT, 2},
	{"set a $b($c($d)) x", NestingStart::SCRIPT, 2},
	{"set a $(x[y])", NestingStart::SCRIPT, 2},
	{"set a \\[\\[\\[", NestingStart::SCRIPT, 0},
	{"set a \"[b \"[c]\"]\"", NestingStart::SCRIPT, 2},
	{"\"[a [b]]\" tail [c [d [e]]]", NestingStart::QUOTED, 2},
	/* Brackets in braces count: the body may be evaluated later. */
	{"proc p {} {[a [b]]}", NestingStart::SCRIPT, 2},
	/* A braced word closes all that opened inside it. */
	{"x {[[[} [a]", NestingStart::SCRIPT, 3},
	/* A close bracket that Tcl does not take as one closes nothing. */
	{"[a {]} [b \"]\" [c $x(]) [d]]]]", NestingStart::SCRIPT, 4},
	{"[a ${]} [b ${x\\}]} [c]]]", NestingStart::SCRIPT, 2},
	{"[a x\\] [b]]", NestingStart::SCRIPT, 2},
	/* A comment's brackets count as subst would see them. */
	{"[# ]\n[b]]", NestingStart::SCRIPT, 2},
	{"x {#[[\n[a]}", NestingStart::SCRIPT, 3},
	/* Mid-word quotes and braces are ordinary characters. */
	{"[a b\"] [c]]", NestingStart::SCRIPT, 1},
	{"[a b{] [c]]", NestingStart::SCRIPT, 1},
	/* {*} expands the word after it. */
	{"[a {*}{]} [b]]", NestingStart::SCRIPT, 2},
	/* A close bracket ends a command only in a nested script. */
	{"a]\n# [\nb", NestingStart::NESTED_SCRIPT, 1},
	{"} {[} [a]", NestingStart::SCRIPT, 1},
	{"", NestingStart::SCRIPT, 0},
	{"\"", NestingStart::QUOTED, 0},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(c.depth, Nesting(c.text, c.start)) << c.text;
    }
}

TEST(StackNesting, IsLinearOnDeepText)
{
    EXPECT_EQ(100000u, Nesting("set x " + Repeat("[", 100000)));
    EXPECT_EQ(50000u, Nesting(Repeat("[a {", 50000)));
    EXPECT_EQ(50000u, Nesting(Repeat("{[", 50000) + Repeat("}", 50000)));
    EXPECT_EQ(1u, Nesting(Repeat("[a]", 100000)));
}

/*
 * What Tcl did with one text on a painted stack.
 */

struct Probe {
    std::string text;
    char kind;			/* 'S' script, 'N' nested script, 'Q' quoted
				 * word, 'E' evaluated script */
    int limit;			/* recursion limit for 'E' */
    std::size_t used;		/* out: bytes of stack used */
};

void *
ProbeProc(void *clientData)
{
    Probe *probe = static_cast<Probe *>(clientData);
    pthread_attr_t attr;
    void *low = nullptr;
    std::size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    /* Addresses as integers: the stack is no object the compiler knows. */
    volatile char here = 0;
    std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here) - 8192;
    std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(low) + 16384;
    for (std::uintptr_t p = bottom; p < top; p++) {
	*reinterpret_cast<volatile char *>(p) = static_cast<char>(0xA5);
    }

    const char *text = probe->text.c_str();
    int length = static_cast<int>(probe->text.size());
    if (probe->kind == 'E') {
	Tcl_Interp *interp = Tcl_CreateInterp();
	Tcl_SetRecursionLimit(interp, probe->limit);
	Tcl_EvalEx(interp, text, length, 0);
	Tcl_DeleteInterp(interp);
    } else if (probe->kind == 'Q') {
	Tcl_Parse parse;
	if (Tcl_ParseQuotedString(nullptr, text, length, &parse, 0, nullptr)
		== TCL_OK) {
	    Tcl_FreeParse(&parse);
	}
    } else {
	const char *p = text, *end = text + length;
	while (p < end) {
	    Tcl_Parse parse;
	    if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p),
		    probe->kind == 'N', &parse) != TCL_OK) {
		break;
	    }
	    p = parse.commandStart + parse.commandSize;
	    Tcl_FreeParse(&parse);
	}
    }

    std::uintptr_t p = bottom;
    while (p < top && *reinterpret_cast<volatile char *>(p)
	    == static_cast<char>(0xA5)) {
	p++;
    }
    probe->used = top - p;
    return nullptr;
}

std::size_t
StackUsed(const std::string &text, char kind, int limit = 1000)
{
    Probe probe{text, kind, limit, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_t thread;
    EXPECT_EQ(0, pthread_create(&thread, &attr, ProbeProc, &probe));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return probe.used;
}

/*
 * Random texts of the pieces that matter to nesting never make Tcl's parser
 * use more stack than the scan's depth allows for.
 */
TEST(StackNesting, BoundsTclsParserOnRandomText)
{
    const char *pieces[] = {
	"[", "[", "[", "]", "]", "{", "}", "\"", " ", " ", "\n", ";", "#",
	"\\", "$a(", "$(", ")", "${a}", "x", "{*}", "\\\n",
    };
    const int pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    std::mt19937 random(14);
    std::size_t baseline = StackUsed("x", 'S');
    for (int round = 0; round < 200; round++) {
	std::string text;
	int n = 200 + static_cast<int>(random() % 1200);
	for (int i = 0; i < n; i++) {
	    text += pieces[random() % pieceCount];
	}
	struct { char kind; NestingStart start; } ways[] = {
	    {'S', NestingStart::SCRIPT},
	    {'N', NestingStart::NESTED_SCRIPT},
	    {'Q', NestingStart::QUOTED},
	};
	for (const auto &way : ways) {
	    std::string input = (way.kind == 'Q') ? "\"" + text : text;
	    std::size_t used = StackUsed(input, way.kind);
	    std::size_t allowed = Nesting(input, way.start)
		    * bridge::PARSE_LEVEL_BYTES + baseline + 1024;
	    ASSERT_LE(used, allowed) << way.kind << " text: " << input;
	}
    }
}

/*
 * Deep chains of command substitutions, quoted words and array indexes, each
 * level in a form where a close bracket, quote or comment means something
 * else to Tcl than it seems to, never make Tcl's parser use more stack than
 * the scan allows for.
 */
TEST(StackNesting, BoundsTclsParserOnDeepTrickyText)
{
    const char *forms[][2] = {
	{"[a ", "]"},
	{"[a \"]\" ", "]"},
	{"[a {]} ", "]"},
	{"[a $x(]) ", "]"},
	{"[a ${]} ", "]"},
	{"[# ]\na ", "]"},
	{"[a\n# \"\nb ", "]"},
	{"[a x\\] ", "]"},
	{"\"[a ", "]\""},
	{"$a(", ")"},
	{"[a {*}", "]"},
	{"[a b\"c ", "]"},
	{"[a {#} ", "]"},
    };
    const int formCount = sizeof(forms) / sizeof(forms[0]);
    std::mt19937 random(141);
    std::size_t baseline = StackUsed("x", 'S');
    for (int round = 0; round < 40; round++) {
	std::string open, close;
	for (int level = 0; level < 300; level++) {
	    int f = static_cast<int>(random() % formCount);
	    open += forms[f][0];
	    close = forms[f][1] + close;
	}
	std::string text = "set x " + open + "x" + close;
	std::size_t used = StackUsed(text, 'S');
	std::size_t allowed = Nesting(text) * bridge::PARSE_LEVEL_BYTES
		+ baseline + 1024;
	ASSERT_LE(used, allowed) << text;
	ASSERT_GT(used, baseline + 300 * 200) << text;
    }
}

/*
 * The stack Tcl takes per level of the deepest kinds of nesting measured
 * stays within the figures the library works with.
 */
TEST(StackFigures, HoldTclsCostPerLevel)
{
    struct Case {
	const char *name;
	std::string (*text)(int);
	char kind;
	std::size_t perLevel;
    } cases[] = {
	{"brackets", [](int n) { return "set x " + Repeat("[", n); }, 'S',
	    bridge::PARSE_LEVEL_BYTES},
	{"quoted brackets",
	    [](int n) { return "set x " + Repeat("[set y \"", n); }, 'S',
	    bridge::PARSE_LEVEL_BYTES},
	{"array indexes", [](int n) { return "set x " + Repeat("$a(", n); },
	    'S', bridge::PARSE_LEVEL_BYTES},
	{"compiled if conditions", [](int n) {
	    return "proc p {} {set x " + Repeat("[if {[string length ", n)
		    + Repeat("]} {}]", n) + "}; p"; }, 'E',
	    bridge::EVAL_LEVEL_BYTES},
	{"nested expr", [](int n) {
	    return "proc p {} {expr {" + Repeat("[expr {1+", n) + "1"
		    + Repeat("}]", n) + "}}; p"; }, 'E', bridge::EVAL_LEVEL_BYTES},
	{"interp eval", [](int n) {
	    return "proc f n {if {$n > 0} {interp eval {} [list f [expr {$n-1}]]}}; f "
		    + std::to_string(n); }, 'E', bridge::EVAL_LEVEL_BYTES},
	/* 'T': evaluated, the text's own depth decides. */
	{"compiled if bodies", [](int n) {
	    return "eval {" + Repeat("if 1 {", n) + Repeat("}", n) + "}"; },
	    'T', bridge::COMPILE_LEVEL_BYTES},
	{"command substitutions compiled", [](int n) {
	    return "eval {set x " + Repeat("[", n) + Repeat("]", n) + "}"; },
	    'T', bridge::COMPILE_LEVEL_BYTES},
	{"regexp groups", [](int n) {
	    return "regexp {" + Repeat("(", n) + "a" + Repeat(")", n) + "} a"; },
	    'T', bridge::REGEXP_LEVEL_BYTES},
	{"glob stars", [](int n) {
	    return "string match " + Repeat("*a", n) + " " + Repeat("a", n); },
	    'T', bridge::GLOB_STAR_BYTES},
	{"nested namespaces", [](int n) {
	    return "namespace eval " + Repeat("::a", n) + " {}; namespace delete ::a"; },
	    'T', bridge::NAMESPACE_LEVEL_BYTES},
	{"variable traces", [](int n) {
	    return "proc f n {if {$n > 0} {set ::v$n 1; trace add variable ::v$n"
		    " read [list g [expr {$n-1}]]; set ::v$n}}; proc g {n args}"
		    " {f $n}; f " + std::to_string(n); }, 'E',
	    bridge::EVAL_LEVEL_BYTES},
    };
    for (const Case &c : cases) {
	/* The recursion limit, not the text, stops the evaluated kinds. */
	std::size_t small = StackUsed(c.text(2000), c.kind, 200);
	std::size_t large = StackUsed(c.text(2000), c.kind, 600);
	if (c.kind == 'S' || c.kind == 'T') {
	    char kind = (c.kind == 'T') ? 'E' : 'S';
	    small = StackUsed(c.text(200), kind, 100000);
	    large = StackUsed(c.text(600), kind, 100000);
	}
	EXPECT_LE((large - small) / 400, c.perLevel) << c.name;
	EXPECT_GT(large, small) << c.name;
    }
}

TEST(CompileNesting, CountsBracedBodiesAsLevels)
{
    struct {
	const char *text;
	std::size_t depth;
    } cases[] = {
	{"set x 1", 0},
	{"if 1 {if 1 {set x 1}}", 2},
	{"if 1 {set x [if 1 {list}]}", 3},
	{"set x a{b}c", 0},		/* a brace inside a word is no body */
	{"set x \"{[list]}\"", 1},	/* nor one inside a quoted word */
	{"# {{{\nlist", 0},
    };
    for (const auto &c : cases) {
	std::string text = c.text;
	EXPECT_EQ(c.depth, bridge::CompileNesting(text.data(), text.size()))
		<< text;
	EXPECT_GE(bridge::CompileNestingBound(text.data(), text.size(), 100),
		c.depth) << text;
    }
}

TEST(PatternNesting, CountsGroupsAndStarsAsTheMatchersRecurse)
{
    std::string groups = "((a)(b(c)))\\((d)[(]";
    EXPECT_EQ(3u, bridge::RegexpNesting(groups.data(), groups.size()));
    std::string stars = "*a**b\\*c*";
    EXPECT_EQ(3u, bridge::GlobStars(stars.data(), stars.size()));
}

TEST(StackNestingBound, CountsOpenersUpToTheCheapLimitAndScansBeyond)
{
    std::string text = "[a] [b] $x(1) [c [d]]";
    EXPECT_EQ(5u, bridge::StackNestingBound(text.data(), text.size(),
	    NestingStart::SCRIPT, 5));
    EXPECT_EQ(2u, bridge::StackNestingBound(text.data(), text.size(),
	    NestingStart::SCRIPT, 4));
}

/*
 * The count runs sixteen bytes at a time with per-lane counters that are
 * summed every 255 blocks: texts of every length around those sizes, openers
 * dense enough to fill a lane, at every alignment, against a plain count.
 */
TEST(StackNestingBound, CountsEveryOpenerOfLongTextsAtAnyAlignment)
{
    std::mt19937 random(12);
    const char alphabet[] = "[(ab ]){}$\\\n";
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u * 16u, 255u * 16u + 1u,
	    255u * 16u + 17u, 3u * 255u * 16u + 5u}) {
	for (int fill = 0; fill < 3; fill++) {
	    std::string text(length + 3, 'x');
	    for (char &c : text) {
		/* all openers, none, or a random mix */
		c = (fill == 0) ? '[' : (fill == 1) ? 'x'
			: alphabet[random() % (sizeof(alphabet) - 1)];
	    }
	    for (std::size_t offset = 0; offset < 3; offset++) {
		std::size_t expected = 0;
		for (std::size_t i = offset; i < offset + length; i++) {
		    expected += (text[i] == '[') || (text[i] == '(');
		}
		EXPECT_EQ(expected, bridge::StackNestingBound(text.data() + offset,
			length, NestingStart::SCRIPT, SIZE_MAX))
			<< "length " << length << ", fill " << fill << ", offset " << offset;
	    }
	}
    }
}

TEST(LevelsThatFit, DividesTheRoomAndStaysWithinBounds)
{
    EXPECT_EQ(1, bridge::LevelsThatFit(0, 1000));
    EXPECT_EQ(1, bridge::LevelsThatFit(bridge::EVAL_LEVEL_BYTES - 1, 1000));
    EXPECT_EQ(10, bridge::LevelsThatFit(10 * bridge::EVAL_LEVEL_BYTES, 1000));
    EXPECT_EQ(1000, bridge::LevelsThatFit(std::size_t(1) << 40, 1000));
}

__attribute__((noinline)) std::size_t
RoomBelowBuffer()
{
    volatile char buffer[16384];
    buffer[0] = 1;
    std::size_t room = bridge::StackRoom();
    return room + static_cast<std::size_t>(buffer[0]) - 1;
}

TEST(StackRoom, ShrinksAsTheStackGrows)
{
    std::size_t outer = bridge::StackRoom();
    std::size_t inner = RoomBelowBuffer();
    EXPECT_GT(outer, inner + 16000);
    EXPECT_GT(inner, std::size_t(64) * 1024);
}

} // namespace
