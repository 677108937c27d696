/*
 * channels.cpp --
 *
 *	Output channels whose text goes to the static Java method
 *	NativeTclWrapper.printOutput(channelId, text): the channel type
 *	"customly" and setupTclOutputChannel0, which creates such a channel,
 *	optionally makes it the thread's standard output or error (see
 *	std_channels.cpp), and registers it in the interpreter.
 *
 *	Every channel is set up with -encoding utf-8, so its output procedure
 *	receives standard UTF-8 (a zero byte for U+0000, four bytes for a
 *	character outside the BMP). It decodes that into UTF-16 with the
 *	library's codec (text_codec.h); a character that Tcl cut at a write
 *	boundary is kept back and delivered whole with the next piece. A
 *	channel that a script configures otherwise (-translation binary,
 *	another -encoding) writes bytes that are not UTF-8 text: those reach
 *	Java one char per byte, U+0000 to U+00FF, so that every byte can be
 *	had back.
 *
 *	Tcl may call the procedures on another thread than the one that set
 *	the channel up (a script can move a channel to another Tcl thread), so
 *	each takes the calling thread's JNI environment (jvm_thread.h: a Java
 *	thread's own is kept, so the usual write asks the JVM nothing).
 *
 *	Each write reaches Java at once, as one printOutput call, and puts
 *	makes two (the text, then the line end): what a write costs besides
 *	that call is kept small. A short ASCII piece is one of the channel's
 *	two recent pieces or comes from its string cache, so a line written
 *	again and again and its line end are handed over as the same strings.
 *
 *	When the channel closes, channelClosed(channelId) tells Java that no
 *	more text will come, so that it can let the channel's handler go; a
 *	class without that method is not told.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/channels.h"
#include "interpreter/interp_bridge.h"
#include "support/java_exceptions.h"
#include "support/jni_scoped.h"
#include "support/channel_refs.h"
#include "support/jvm_thread.h"
#include "support/thread_interps.h"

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
 * PieceBuffer --
 *
 *	Room for count elements of T, on the stack when they fit in
 *	STACK_PIECE, else on the heap; get() is null when the heap has no room.
 */

template <typename T>
class PieceBuffer {
public:
    explicit PieceBuffer(std::size_t count)
	: heap_(count > STACK_PIECE
		? static_cast<T *>(std::malloc(count * sizeof(T))) : nullptr),
	  data_(count > STACK_PIECE ? heap_ : stack_) {}
    ~PieceBuffer() { std::free(heap_); }
    PieceBuffer(const PieceBuffer &) = delete;
    PieceBuffer &operator=(const PieceBuffer &) = delete;

    T *get() const { return data_; }

private:
    T stack_[STACK_PIECE];
    T *heap_;
    T *data_;
};

/*
 * Calls printOutput(channelId, text) with a text that is never null. An
 * exception that the handler throws is printed by the JVM and cleared.
 */

void
CallPrintOutput(JNIEnv *env, const OutputChannelData *data, jstring text)
{
    jvalue args[2];
    args[0].i = data->channelId;
    args[1].l = text;
    env->CallStaticVoidMethodA(data->wrapperClass, wrapperIds.printOutput, args);
    DescribeAndClearException(env);
}

/*
 * Tells Java that the channel is closed, through channelClosed(channelId)
 * when the class has it; what that throws is printed and cleared, as for a
 * write.
 */

void
CallChannelClosed(JNIEnv *env, const OutputChannelData *data)
{
    if (wrapperIds.channelClosed == nullptr) {
	return;
    }
    jvalue args[1];
    args[0].i = data->channelId;
    env->CallStaticVoidMethodA(data->wrapperClass, wrapperIds.channelClosed,
	    args);
    DescribeAndClearException(env);
}

/*
 * Hands a piece of text to printOutput; a null text (the JVM had no memory to
 * make it) is dropped, its OutOfMemoryError printed and cleared, and never
 * passed on, where it would read as the close.
 */

void
DeliverString(JNIEnv *env, const OutputChannelData *data, jstring text)
{
    if (text != nullptr) {
	CallPrintOutput(env, data, text);
    } else {
	DescribeAndClearException(env);
    }
}

/* Hands units of UTF-16 to printOutput. */

void
Deliver(JNIEnv *env, const OutputChannelData *data, const jchar *units,
	std::size_t count)
{
    LocalRef<jstring> text(env, env->NewString(units, static_cast<jsize>(count)));
    DeliverString(env, data, text.get());
}

/*
 * The channel's recent piece with these bytes, or null. Only short ASCII
 * pieces are kept, so a match needs no further look at the bytes.
 */

const RecentPiece *
FindRecent(OutputChannelData *data, const char *buf, std::size_t length)
{
    for (int i = 0; i < 2; i++) {
	const RecentPiece &piece = data->recent[i];
	if (piece.length == length && piece.string != nullptr
		&& std::memcmp(piece.bytes, buf, length) == 0) {
	    data->lastRecent = i;
	    return &piece;
	}
    }
    return nullptr;
}

/*
 * Keeps text, the string of a short ASCII piece, as one of the channel's two
 * recent pieces in place of the one used less lately. Returns the channel's
 * own reference to it, or null (nothing kept) when the JVM has no room for
 * one.
 */

jstring
KeepRecent(JNIEnv *env, OutputChannelData *data, const char *buf,
	std::size_t length, jstring text)
{
    jstring global = static_cast<jstring>(env->NewGlobalRef(text));
    if (global == nullptr) {
	env->ExceptionClear();
	return nullptr;
    }
    int place = 1 - data->lastRecent;
    RecentPiece &piece = data->recent[place];
    if (piece.string != nullptr) {
	env->DeleteGlobalRef(piece.string);
    }
    piece.string = global;
    piece.length = static_cast<unsigned char>(length);
    std::memcpy(piece.bytes, buf, length);
    data->lastRecent = place;
    return global;
}

/* Deletes the recent pieces' references. */

void
ForgetRecent(JNIEnv *env, OutputChannelData *data)
{
    for (RecentPiece &piece : data->recent) {
	if (piece.string != nullptr) {
	    env->DeleteGlobalRef(piece.string);
	    piece.string = nullptr;
	}
    }
}

/*
 * The short pieces that most output is made of (a line, a line end) are
 * plain ASCII: such a piece, with nothing pending from the piece before,
 * reads the same as modified UTF-8, and as bytes. One of the channel's two
 * recent pieces goes to Java as the string made for it before; any other
 * comes from the channel's string cache, and becomes a recent piece once
 * the cache holds it (it was seen again). Returns false, having done
 * nothing, for a piece of any other kind.
 */

bool
DeliverShortAscii(JNIEnv *env, OutputChannelData *data, const char *buf,
	int toWrite)
{
    std::size_t length = static_cast<std::size_t>(toWrite);
    if (data->strings == nullptr || data->cut.length != 0
	    || length > StringCache::MAX_BYTES) {
	return false;
    }
    const RecentPiece *recent = FindRecent(data, buf, length);
    if (recent != nullptr) {
	CallPrintOutput(env, data, recent->string);
	return true;
    }
    for (std::size_t i = 0; i < length; i++) {
	unsigned char c = static_cast<unsigned char>(buf[i]);
	if (c == 0 || c >= 0x80) {
	    return false;
	}
    }
    bool local = true;
    jstring text = data->strings->get(env, buf, length, &local);
    if (text != nullptr && !local) {
	/* The cache's reference lasts only until its next use, which a
	 * handler writing to this channel again would be. */
	jstring kept = KeepRecent(env, data, buf, length, text);
	if (kept != nullptr) {
	    text = kept;
	}
    }
    DeliverString(env, data, text);
    if (text != nullptr && local) {
	env->DeleteLocalRef(text);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * WritesText --
 *
 *	Tells whether the bytes the channel is given are UTF-8 text, which
 *	they are while its -encoding is utf-8 (a transformation stacked on the
 *	channel hands down bytes of its own; a script that wants them whole
 *	makes the channel binary first).
 *
 * Results:
 *	True for UTF-8 text; false for bytes of any other kind.
 *
 *----------------------------------------------------------------------
 */

bool
WritesText(const OutputChannelData *data)
{
    Tcl_DString value;
    Tcl_DStringInit(&value);
    bool utf8 = Tcl_GetChannelOption(nullptr, data->channel, "-encoding",
	    &value) == TCL_OK
	    && std::strcmp(Tcl_DStringValue(&value), "utf-8") == 0;
    Tcl_DStringFree(&value);
    return utf8;
}

/*
 * Hands a character left incomplete by the previous piece to Java as
 * U+FFFD, and forgets it.
 */

void
DeliverCutCharacter(JNIEnv *env, OutputChannelData *data)
{
    jchar replacement;
    if (FlushUtf8Carry(&data->cut, &replacement) > 0) {
	Deliver(env, data, &replacement, 1);
    }
}

/*
 * Hands bytes to Java one char per byte (U+0000 to U+00FF). Dropped when no
 * memory is left to widen them.
 */

void
DeliverBytes(JNIEnv *env, OutputChannelData *data, const char *buf,
	std::size_t length)
{
    DeliverCutCharacter(env, data);
    PieceBuffer<jchar> units(length);
    if (units.get() == nullptr) {
	return;
    }
    Deliver(env, data, units.get(), WidenBytes(
	    reinterpret_cast<const unsigned char *>(buf), length, units.get()));
}

/*
 * Decodes a piece of UTF-8 text, after the bytes kept from the previous
 * piece, and hands the complete characters to Java; the start of a
 * character cut at the piece's end is kept for the next piece. Dropped
 * when no memory is left to decode it.
 */

void
DeliverText(JNIEnv *env, OutputChannelData *data, const char *buf,
	std::size_t length)
{
    PieceBuffer<jchar> units(static_cast<std::size_t>(data->cut.length)
	    + length);
    if (units.get() == nullptr) {
	data->cut.length = 0;
	return;
    }
    std::size_t count = DecodeUtf8Piece(&data->cut,
	    reinterpret_cast<const unsigned char *>(buf), length, units.get());
    if (count > 0) {
	Deliver(env, data, units.get(), count);
    }
}

/*
 * Channels of this thread whose close came during one of their writes,
 * each holding the reference of the WriteHold that saw it; released when
 * the thread is idle next, or before its Tcl data is finalised.
 */

struct DeferredClose {
    Tcl_Channel channel;
    DeferredClose *next;
};

thread_local DeferredClose *deferredCloses = nullptr;

/*
 * Drops the references of the channels whose close was put off, which
 * closes them now. Each close calls Java, which may put off another one:
 * that waits for the next round.
 */

void
CloseDeferredChannels()
{
    DeferredClose *list = deferredCloses;
    deferredCloses = nullptr;
    while (list != nullptr) {
	DeferredClose *next = list->next;
	Tcl_UnregisterChannel(nullptr, list->channel);
	std::free(list);
	list = next;
    }
}

void
CloseDeferredWhenIdle(ClientData)
{
    CloseDeferredChannels();
}

/*
 * Puts off the dropping of a reference to a channel whose close came during
 * its write. Without the memory to record it, the reference stays, and the
 * channel closes with the thread's Tcl data.
 */

void
DeferClose(Tcl_Channel channel)
{
    DeferredClose *entry = static_cast<DeferredClose *>(
	    std::malloc(sizeof(DeferredClose)));
    if (entry == nullptr) {
	return;
    }
    if (deferredCloses == nullptr) {
	Tcl_DoWhenIdle(CloseDeferredWhenIdle, nullptr);
	AtThreadFinalize(CloseDeferredChannels);
    }
    entry->channel = channel;
    entry->next = deferredCloses;
    deferredCloses = entry;
}

/*
 *----------------------------------------------------------------------
 *
 * WriteHold --
 *
 *	A reference to a channel for the length of one of its writes, so that
 *	a handler that closes the channel from Java (a script's close of it,
 *	through the wrapper) does not close it in the middle of the write,
 *	where Tcl would write its buffer a second time and then find it
 *	freed. Such a close only unlists the channel; the hold's reference is
 *	then dropped when the thread is idle next, which closes the channel
 *	as the close asked. A write during which the channel's references did
 *	not go down drops the hold at once, as if it had never been taken.
 *
 *----------------------------------------------------------------------
 */

class WriteHold {
public:
    explicit WriteHold(Tcl_Channel channel)
	: channel_(channel), references_(TakeChannelRef(channel)) {}
    ~WriteHold() {
	if (ChannelRefCount(channel_) >= references_) {
	    DropChannelRef(channel_);
	} else {
	    DeferClose(channel_);
	}
    }
    WriteHold(const WriteHold &) = delete;
    WriteHold &operator=(const WriteHold &) = delete;

private:
    Tcl_Channel channel_;
    int references_;		/* the count with the hold's reference */
};

/*
 *----------------------------------------------------------------------
 *
 * ChannelOutputProc --
 *
 *	Hands one piece of the channel's output to Java at once: decoded from
 *	UTF-8 when the channel writes text (a character cut at the piece's end
 *	is kept for the next piece), else one char per byte.
 *
 * Results:
 *	toWrite: the whole piece counts as written, also when Java threw or
 *	could not be given the text.
 *
 * Side effects:
 *	Calls printOutput on the calling thread, attaching it to the JVM for
 *	the call when the JVM does not know it; a close of the channel during
 *	that call takes effect afterwards (WriteHold). The piece is dropped
 *	when the JVM cannot be reached or the wrapper class has no
 *	printOutput.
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
    if (wrapperIds.printOutput == nullptr) {
	return toWrite;
    }
    JvmThread thread(data->vm);
    JNIEnv *env = thread.env();
    if (env == nullptr) {
	data->cut.length = 0;
	return toWrite;
    }
    WriteHold hold(data->channel);
    if (DeliverShortAscii(env, data, buf, toWrite)) {
	return toWrite;
    }
    std::size_t length = static_cast<std::size_t>(toWrite);
    if (WritesText(data)) {
	DeliverText(env, data, buf, length);
    } else {
	DeliverBytes(env, data, buf, length);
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
 * Flushes the thread's standard output and error, those that it has,
 * through the channels themselves rather than a command of that name that a
 * script may have replaced. Their errors are no concern of the closing
 * channel and are dropped.
 */

void
FlushStandardChannels()
{
    const int types[2] = {TCL_STDOUT, TCL_STDERR};
    for (int type : types) {
	Tcl_Channel channel = Tcl_GetStdChannel(type);
	if (channel != nullptr) {
	    Tcl_Flush(channel);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ChannelCloseProc --
 *
 *	Releases the channel's data, on whatever thread Tcl closes it: the
 *	environment is the calling thread's, the thread attached for the call
 *	when the JVM does not know it. When the JVM cannot be reached, Java
 *	is skipped and the data released all the same.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	A character left incomplete by the last piece reaches Java as U+FFFD,
 *	the end of that write; then channelClosed(channelId) reports the
 *	close, when the class has it. When a live interpreter closes the
 *	channel, the thread's standard output and error are flushed.
 *
 *----------------------------------------------------------------------
 */

int
ChannelCloseProc(ClientData instanceData, Tcl_Interp *interp)
{
    OutputChannelData *data = static_cast<OutputChannelData *>(instanceData);
    {
	JvmThread thread(data->vm);
	JNIEnv *env = thread.env();
	if (env != nullptr) {
	    if (wrapperIds.printOutput != nullptr) {
		DeliverCutCharacter(env, data);
	    }
	    CallChannelClosed(env, data);
	    env->DeleteWeakGlobalRef(data->wrapperClass);
	    ForgetRecent(env, data);
	    if (data->strings != nullptr) {
		data->strings->clear(env);
	    }
	}
    }
    delete data->strings;
    if (interp != nullptr && !Tcl_InterpDeleted(interp)) {
	FlushStandardChannels();
    }
    std::free(data);
    return 0;
}

} // namespace

const Tcl_ChannelType OutputChannelType = {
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

} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setupTclOutputChannel0 --
 *
 *	Creates a write-only, unbuffered output channel named channelName whose
 *	text goes to printOutput(channelId, text), and registers it in the
 *	interpreter. Id 2 makes it the thread's standard output as well, any
 *	other id of 3 or less the thread's standard error; when the thread's
 *	standard channel of that kind already is one of ours with the same id
 *	and name, the interpreter lists that one instead of a new one.
 *
 * Results:
 *	None. IllegalStateException without an interpreter,
 *	NullPointerException for a null name, IllegalArgumentException when
 *	the interpreter already lists a channel of that name; no channel is
 *	made and nothing changes then.
 *
 * Side effects:
 *	The channel's encoding is utf-8. It takes no standard place but the
 *	one its id asks for (see KeepStandardPlacesEmpty).
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setupTclOutputChannel0(
	JNIEnv *env, jobject wrapper, jstring channelName, jint channelId)
{
    EntryCall call(env, wrapper);
    RequiredString name(call, channelName, "channelName", "text");
    if (!call) {
	return;
    }
    Tcl_Interp *interp = call.record()->interp;
    if (ChannelNameTaken(interp, name.get())) {
	ThrowJava(env, JavaException::ILLEGAL_ARGUMENT, "a channel named \"%s\""
		" is already registered in this interpreter", name.get());
	return;
    }
    int type = StandardTypeOf(channelId);
    if (type != 0 && ShareStandardChannel(interp, type, channelId, name.get())) {
	return;
    }

    OutputChannelData *data = static_cast<OutputChannelData *>(
	    std::calloc(1, sizeof(OutputChannelData)));
    if (data == nullptr) {
	ThrowJava(env, JavaException::OUT_OF_MEMORY,
		"no memory for a Tcl output channel");
	return;
    }
    jclass cls = env->GetObjectClass(wrapper);
    data->wrapperClass = static_cast<jclass>(env->NewWeakGlobalRef(cls));
    env->DeleteLocalRef(cls);
    data->channelId = channelId;
    if (data->wrapperClass == nullptr) {
	std::free(data);
	return;				/* OutOfMemoryError pending */
    }
    env->GetJavaVM(&data->vm);
    data->strings = new (std::nothrow) StringCache();

    KeepStandardPlacesEmpty();
    Tcl_Channel channel = Tcl_CreateChannel(&OutputChannelType, name.get(),
	    data, OUTPUT_CHANNEL_MASK);
    data->channel = channel;
    Tcl_SetChannelOption(nullptr, channel, "-encoding", "utf-8");
    if (type != 0) {
	InstallStandardChannel(interp, channel, type);
    } else {
	Tcl_RegisterChannel(interp, channel);
    }
}
