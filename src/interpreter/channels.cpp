/*
 * channels.cpp --
 *
 *	Output channels whose text goes to the static Java method
 *	NativeTclWrapper.printOutput(channelId, text): the channel type
 *	"customly" and setupTclOutputChannel0, which creates such a channel,
 *	optionally makes it the thread's standard output or error, and
 *	registers it in the interpreter.
 *
 *	Every channel is set up with -encoding utf-8, so its output procedure
 *	receives standard UTF-8 (a zero byte for U+0000, four bytes for a
 *	character outside the BMP). It decodes that into UTF-16 itself; a
 *	character that Tcl cut at a write boundary is kept back and delivered
 *	whole with the next piece.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/jni_scoped.h"
#include "support/thread_interps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bridge {
namespace {

/* Channel mask: writable, and unbuffered from the start (Tcl 8.6). */
const int OUTPUT_CHANNEL_MASK = 0x24;

/* Bytes decoded on the stack; larger writes (a channel given a bigger
 * -buffersize) use the heap. Tcl's default buffer is 4096 bytes. */
const std::size_t STACK_PIECE = 4096 + 8;

/*
 * OutputChannelData --
 *
 *	The instance data of one output channel, released by its close
 *	procedure.
 */

struct OutputChannelData {
    JNIEnv *env;		/* environment of the thread that set the
				 * channel up */
    jclass wrapperClass;	/* weak global: the class printOutput is
				 * called on */
    jint channelId;		/* Java's number for the channel */

    /* Beyond the fields above: */
    JavaVM *vm;			/* for the close procedure's environment */
    unsigned char pending[4];	/* start of a character cut at the end of
				 * the previous piece */
    int pendingLength;		/* bytes in pending, 0 to 3 */
    StringCache *strings;	/* Java strings of short ASCII pieces that
				 * the channel is given again and again (a
				 * line end, a repeated line); may be null */
};

/*
 *----------------------------------------------------------------------
 *
 * SequenceLength --
 *
 *	Looks at the UTF-8 sequence that starts at p, of which avail bytes are
 *	at hand.
 *
 * Results:
 *	The sequence's length when it is complete and well formed (surrogates
 *	written as three bytes, as Tcl writes a lone one, and C0 80 for U+0000
 *	are accepted); 0 when the bytes at hand are a well-formed start of a
 *	longer sequence; -1 when the first byte starts no acceptable sequence.
 *
 *----------------------------------------------------------------------
 */

int
SequenceLength(const unsigned char *p, std::size_t avail)
{
    unsigned char c = p[0];
    int length;
    unsigned char low = 0x80, high = 0xBF;	/* range of the second byte */
    if (c < 0x80) {
	return 1;
    } else if (c == 0xC0) {
	length = 2;
	high = 0x80;
    } else if (c >= 0xC2 && c <= 0xDF) {
	length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
	length = 3;
	if (c == 0xE0) {
	    low = 0xA0;
	}
    } else if (c >= 0xF0 && c <= 0xF4) {
	length = 4;
	if (c == 0xF0) {
	    low = 0x90;
	} else if (c == 0xF4) {
	    high = 0x8F;
	}
    } else {
	return -1;
    }
    for (int k = 1; k < length; k++) {
	if (static_cast<std::size_t>(k) >= avail) {
	    return 0;
	}
	unsigned char b = p[k];
	if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) {
	    return -1;
	}
    }
    return length;
}

/*
 *----------------------------------------------------------------------
 *
 * DecodeUtf8 --
 *
 *	Decodes UTF-8 into UTF-16 at out, which has room for length units.
 *	A byte that starts no acceptable sequence becomes U+FFFD. An
 *	incomplete sequence at the very end is left undecoded.
 *
 * Results:
 *	The number of units written; *consumed receives the number of bytes
 *	decoded (length less the incomplete tail, at most 3 bytes).
 *
 *----------------------------------------------------------------------
 */

std::size_t
DecodeUtf8(const unsigned char *p, std::size_t length, jchar *out,
	std::size_t *consumed)
{
    std::size_t i = 0, n = 0;
    while (i < length) {
	unsigned char c = p[i];
	if (c < 0x80) {
	    out[n++] = c;
	    i++;
	    continue;
	}
	int len = SequenceLength(p + i, length - i);
	if (len == 0) {
	    break;
	}
	switch (len) {
	case 2:
	    out[n++] = static_cast<jchar>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
	    break;
	case 3:
	    out[n++] = static_cast<jchar>(((c & 0x0F) << 12)
		    | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
	    break;
	case 4: {
	    unsigned long cp = ((c & 0x07UL) << 18) | ((p[i + 1] & 0x3FUL) << 12)
		    | ((p[i + 2] & 0x3FUL) << 6) | (p[i + 3] & 0x3FUL);
	    cp -= 0x10000;
	    out[n++] = static_cast<jchar>(0xD800 + (cp >> 10));
	    out[n++] = static_cast<jchar>(0xDC00 + (cp & 0x3FF));
	    break;
	}
	default:
	    out[n++] = 0xFFFD;
	    len = 1;
	    break;
	}
	i += static_cast<std::size_t>(len);
    }
    *consumed = i;
    return n;
}

/*
 * Calls printOutput(channelId, text) unless text is null (the JVM is out of
 * memory); an exception that the handler throws, or that making the text
 * left, is printed by the JVM and cleared.
 */

void
DeliverString(JNIEnv *env, OutputChannelData *data, jstring text)
{
    if (text != nullptr) {
	jvalue args[2];
	args[0].i = data->channelId;
	args[1].l = text;
	env->CallStaticVoidMethodA(data->wrapperClass, wrapperIds.printOutput,
		args);
    }
    if (env->ExceptionCheck()) {
	env->ExceptionDescribe();
	env->ExceptionClear();
    }
}

/*
 * Calls printOutput(channelId, text) for units of UTF-16; an exception that
 * the handler throws is printed by the JVM and cleared.
 */

void
Deliver(JNIEnv *env, OutputChannelData *data, const jchar *units,
	std::size_t count)
{
    jstring text = env->NewString(units, static_cast<jsize>(count));
    DeliverString(env, data, text);
    if (text != nullptr) {
	env->DeleteLocalRef(text);
    }
}

/*
 * The short pieces that most output is made of (a line, a line end) are
 * plain ASCII: such a piece, with nothing pending from the piece before,
 * reads the same as modified UTF-8 and comes from the channel's string
 * cache. Returns false, having done nothing, for any other piece.
 */

bool
DeliverShortAscii(JNIEnv *env, OutputChannelData *data, const char *buf,
	int toWrite)
{
    if (data->strings == nullptr || data->pendingLength != 0
	    || static_cast<std::size_t>(toWrite) > StringCache::MAX_BYTES) {
	return false;
    }
    for (int i = 0; i < toWrite; i++) {
	unsigned char c = static_cast<unsigned char>(buf[i]);
	if (c == 0 || c >= 0x80) {
	    return false;
	}
    }
    bool local = true;
    jstring text = data->strings->get(env, buf,
	    static_cast<std::size_t>(toWrite), &local);
    DeliverString(env, data, text);
    if (text != nullptr && local) {
	env->DeleteLocalRef(text);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * ChannelOutputProc --
 *
 *	Hands one piece of the channel's output to Java at once, decoded from
 *	UTF-8; a character cut at the piece's end is kept for the next piece.
 *
 * Results:
 *	toWrite: the whole piece counts as written, also when Java threw or
 *	could not be given the text.
 *
 * Side effects:
 *	Calls printOutput unless the piece held no complete character.
 *
 *----------------------------------------------------------------------
 */

int
ChannelOutputProc(ClientData instanceData, const char *buf, int toWrite,
	int *)
{
    OutputChannelData *data = static_cast<OutputChannelData *>(instanceData);
    if (toWrite <= 0) {
	return toWrite < 0 ? 0 : toWrite;
    }
    if (DeliverShortAscii(data->env, data, buf, toWrite)) {
	return toWrite;
    }
    std::size_t total = static_cast<std::size_t>(data->pendingLength)
	    + static_cast<std::size_t>(toWrite);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(buf);

    unsigned char joinedStack[STACK_PIECE];
    jchar unitsStack[STACK_PIECE];
    unsigned char *joined = nullptr;
    jchar *units = unitsStack;
    bool onHeap = total > STACK_PIECE;
    if (onHeap) {
	units = static_cast<jchar *>(std::malloc(total * sizeof(jchar)
		+ (data->pendingLength > 0 ? total : 0)));
	if (units == nullptr) {
	    data->pendingLength = 0;
	    return toWrite;		/* dropped: no memory to decode it */
	}
	joined = reinterpret_cast<unsigned char *>(units + total);
    } else {
	joined = joinedStack;
    }
    if (data->pendingLength > 0) {
	std::memcpy(joined, data->pending,
		static_cast<std::size_t>(data->pendingLength));
	std::memcpy(joined + data->pendingLength, buf,
		static_cast<std::size_t>(toWrite));
	bytes = joined;
    }

    std::size_t consumed = 0;
    std::size_t count = DecodeUtf8(bytes, total, units, &consumed);
    data->pendingLength = static_cast<int>(total - consumed);
    std::memcpy(data->pending, bytes + consumed,
	    static_cast<std::size_t>(data->pendingLength));
    if (count > 0) {
	Deliver(data->env, data, units, count);
    }
    if (onHeap) {
	std::free(units);
    }
    return toWrite;
}

/* No input ever: the channel is not readable. */

int
ChannelInputProc(ClientData, char *, int, int *errorCodePtr)
{
    *errorCodePtr = 0;
    return -1;
}

/* The channel never reports events; a fileevent handler never fires. */

void
ChannelWatchProc(ClientData, int)
{
}

/*
 *----------------------------------------------------------------------
 *
 * ChannelCloseProc --
 *
 *	Releases the channel's data. The environment is the calling thread's,
 *	taken from the JVM: the procedure may run during Tcl's clean-up of a
 *	thread. Java is skipped when the thread is not attached.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	A character left incomplete by the last piece reaches Java as U+FFFD.
 *	When a live interpreter closes the channel, "flush stdout; flush
 *	stderr" runs in it, its state put back afterwards.
 *
 *----------------------------------------------------------------------
 */

int
ChannelCloseProc(ClientData instanceData, Tcl_Interp *interp)
{
    OutputChannelData *data = static_cast<OutputChannelData *>(instanceData);
    void *env = nullptr;
    if (data->vm != nullptr
	    && data->vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) {
	JNIEnv *jenv = static_cast<JNIEnv *>(env);
	if (data->pendingLength > 0 && data->wrapperClass != nullptr) {
	    const jchar replacement = 0xFFFD;
	    Deliver(jenv, data, &replacement, 1);
	}
	if (data->wrapperClass != nullptr) {
	    jenv->DeleteWeakGlobalRef(data->wrapperClass);
	}
	if (data->strings != nullptr) {
	    data->strings->clear(jenv);
	}
    }
    delete data->strings;
    if (interp != nullptr && !Tcl_InterpDeleted(interp)) {
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
	Tcl_Eval(interp, "flush stdout; flush stderr;");
	Tcl_RestoreInterpState(interp, state);
    }
    std::free(data);
    return 0;
}

Tcl_ChannelType OutputChannelType = {
    "customly",			/* type name */
    TCL_CHANNEL_VERSION_5,	/* version */
    ChannelCloseProc,		/* close */
    ChannelInputProc,		/* input */
    ChannelOutputProc,		/* output */
    nullptr,			/* seek */
    nullptr,			/* set option */
    nullptr,			/* get option */
    ChannelWatchProc,		/* watch */
    nullptr,			/* get handle */
    nullptr,			/* close2 */
    nullptr,			/* block mode */
    nullptr,			/* flush */
    nullptr,			/* handler */
    nullptr,			/* wide seek */
    nullptr,			/* thread action */
    nullptr,			/* truncate */
};

/*
 *----------------------------------------------------------------------
 *
 * ChannelNameTaken --
 *
 *	Tells whether the interpreter's channel table already holds the name.
 *	Tcl keys that table by each channel's own name (the default standard
 *	channels by file0, file1, file2) and stops the process when a second
 *	channel is registered under a key it holds; Tcl_GetChannel cannot be
 *	used for the test, since it maps stdin, stdout and stderr to whatever
 *	channel is standard. The table is the interpreter's "tclIO" data; Tcl
 *	makes it, with the standard channels in it, on first need, so it is
 *	made here first when missing.
 *
 * Results:
 *	True when a channel of that name is listed.
 *
 * Side effects:
 *	May make the interpreter's channel table; the interpreter's result
 *	and error state are left as they were.
 *
 *----------------------------------------------------------------------
 */

bool
ChannelNameTaken(Tcl_Interp *interp, const char *name)
{
    Tcl_HashTable *table = static_cast<Tcl_HashTable *>(
	    Tcl_GetAssocData(interp, "tclIO", nullptr));
    if (table == nullptr) {
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
	Tcl_GetChannel(interp, "stdin", nullptr);
	Tcl_RestoreInterpState(interp, state);
	table = static_cast<Tcl_HashTable *>(
		Tcl_GetAssocData(interp, "tclIO", nullptr));
    }
    return table != nullptr && Tcl_FindHashEntry(table, name) != nullptr;
}

/* Tells whether the interpreter lists this very channel under its name. */

bool
ChannelListed(Tcl_Interp *interp, Tcl_Channel channel)
{
    Tcl_HashTable *table = static_cast<Tcl_HashTable *>(
	    Tcl_GetAssocData(interp, "tclIO", nullptr));
    if (table == nullptr) {
	return false;
    }
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, Tcl_GetChannelName(channel));
    return entry != nullptr && Tcl_GetHashValue(entry) == channel;
}

/* Raises IllegalArgumentException naming the channel name that is taken. */

void
ThrowNameTaken(JNIEnv *env, const char *name)
{
    static const char format[] =
	    "a channel named \"%s\" is already registered in this interpreter";
    std::size_t size = std::strlen(name) + sizeof(format);
    char *message = static_cast<char *>(std::malloc(size));
    if (message == nullptr) {
	ThrowNew(env, "java/lang/IllegalArgumentException",
		"channel name already registered in this interpreter");
	return;
    }
    std::snprintf(message, size, format, name);
    ThrowNew(env, "java/lang/IllegalArgumentException", message);
    std::free(message);
}

} // namespace
} // namespace bridge

using namespace bridge;

namespace {

/*
 * Tcl's own standard output and error of this thread, as they were before a
 * channel of ours displaced them (null while none did). Tcl gave each an
 * extra reference when it made it, which it drops only while finalising the
 * thread and only for the channel that is the standard one then: a displaced
 * default would be left unfreed (its close procedure run, its records kept)
 * at every finalisation, about a kilobyte each time. Closing it ourselves is
 * no way out either, for outside Tcl's thread exit that closes the process's
 * file descriptor 1 or 2.
 */
thread_local Tcl_Channel displacedDefault[2] = {nullptr, nullptr};

/*
 *----------------------------------------------------------------------
 *
 * RestoreDefaultStandardChannels --
 *
 *	Runs just before the thread's Tcl data is finalised, when no
 *	interpreter of ours is left on it: puts Tcl's own standard channels
 *	back, so that finalising closes and frees them as Tcl means to (keeping
 *	the descriptors open), and drops the thread's reference to the
 *	channels of ours that stood in for them, which closes them.
 *
 *----------------------------------------------------------------------
 */

void
RestoreDefaultStandardChannels()
{
    const int types[2] = {TCL_STDOUT, TCL_STDERR};
    for (int i = 0; i < 2; i++) {
	Tcl_Channel original = displacedDefault[i];
	if (original == nullptr) {
	    continue;
	}
	displacedDefault[i] = nullptr;
	Tcl_Channel current = Tcl_GetStdChannel(types[i]);
	Tcl_SetStdChannel(original, types[i]);
	if (current != nullptr && Tcl_GetChannelType(current) == &OutputChannelType) {
	    Tcl_UnregisterChannel(nullptr, current);
	}
    }
}

/*
 * NoteDisplaced --
 *
 *	Remembers Tcl's own standard channel of the given type when a channel
 *	of ours displaces it for the first time on this thread.
 */

void
NoteDisplaced(Tcl_Channel displaced, int type)
{
    int i = type == TCL_STDOUT ? 0 : 1;
    if (displaced == nullptr || displacedDefault[i] != nullptr
	    || Tcl_GetChannelType(displaced) == &OutputChannelType) {
	return;
    }
    displacedDefault[i] = displaced;
    AtThreadFinalize(RestoreDefaultStandardChannels);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setupTclOutputChannel0 --
 *
 *	Creates a write-only, unbuffered output channel named channelName whose
 *	text goes to printOutput(channelId, text), and registers it in the
 *	interpreter. Id 2 makes it the thread's standard output as well, any
 *	other id of 3 or less the thread's standard error.
 *
 * Results:
 *	None. IllegalStateException without an interpreter,
 *	NullPointerException for a null name, IllegalArgumentException when
 *	the interpreter already lists a channel of that name; no channel is
 *	made and nothing changes then.
 *
 * Side effects:
 *	The channel's encoding is utf-8. A standard channel is also registered
 *	without an interpreter, so that it lives on after this interpreter;
 *	the channel it displaces is neither closed nor unregistered. Tcl's own
 *	standard channel is put back when the thread's last interpreter is
 *	deleted (RestoreDefaultStandardChannels).
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setupTclOutputChannel0(
	JNIEnv *env, jobject wrapper, jstring channelName, jint channelId)
{
    EntryCall call(env, wrapper);
    InterpRecord *record = call.record();
    if (record == nullptr || !RequireNonNull(env, channelName, "channelName")) {
	return;
    }
    UtfChars name(env, channelName);
    if (!name) {
	return;
    }
    Tcl_Interp *interp = record->interp;
    if (ChannelNameTaken(interp, name.get())) {
	ThrowNameTaken(env, name.get());
	return;
    }

    OutputChannelData *data = static_cast<OutputChannelData *>(
	    std::calloc(1, sizeof(OutputChannelData)));
    if (data == nullptr) {
	ThrowNew(env, "java/lang/OutOfMemoryError",
		"no memory for a Tcl output channel");
	return;
    }
    jclass cls = env->GetObjectClass(wrapper);
    data->env = env;
    data->wrapperClass = static_cast<jclass>(env->NewWeakGlobalRef(cls));
    env->DeleteLocalRef(cls);
    data->channelId = channelId;
    env->GetJavaVM(&data->vm);
    if (data->wrapperClass == nullptr) {
	std::free(data);
	return;				/* OutOfMemoryError pending */
    }

    data->strings = new (std::nothrow) StringCache();

    Tcl_Channel channel = Tcl_CreateChannel(&OutputChannelType, name.get(),
	    data, OUTPUT_CHANNEL_MASK);
    Tcl_SetChannelOption(nullptr, channel, "-encoding", "utf-8");
    Tcl_Channel displaced = nullptr;
    if (channelId <= 3) {
	int type = channelId == 2 ? TCL_STDOUT : TCL_STDERR;
	displaced = Tcl_GetStdChannel(type);
	NoteDisplaced(displaced, type);
	Tcl_SetStdChannel(channel, type);
	Tcl_RegisterChannel(nullptr, channel);
    }
    Tcl_RegisterChannel(interp, channel);
    if (displaced != nullptr && ChannelListed(interp, displaced)) {
	/*
	 * Tcl caches, per thread, which channel "puts" without a channel
	 * argument last resolved in an interpreter, and only a change to that
	 * channel's registration invalidates the cache: without this, an
	 * interpreter that wrote to its standard output before would go on
	 * writing to the displaced one. Unregistering it from this
	 * interpreter does not close it; the thread still holds it.
	 */
	Tcl_UnregisterChannel(interp, displaced);
    }
}
