/*
 * output.cpp --
 *
 *	The sandbox's standard channels (see output.h): a channel type whose
 *	output procedure sends OUTPUT frames. Tcl hands it at most a buffer's
 *	worth at a time, cut anywhere, so the start of a character cut off at
 *	the end waits for the next piece.
 */

#include "worker/output.h"

#include <cerrno>
#include <string>

#include "support/text_codec.h"
#include "worker/host_link.h"

namespace worker {

namespace {

/*
 * OutputChannel --
 *
 *	One standard channel of the sandbox.
 */

struct OutputChannel {
    Stream stream;
    Tcl_Channel channel = nullptr;	/* null until given, and after close */
    std::string carry;			/* a character's first bytes */
};

OutputChannel channels[2] = {{STREAM_STDOUT, nullptr, {}}, {STREAM_STDERR, nullptr, {}}};

Tcl_Interp *running = nullptr;		/* the evaluating sandbox, or null */
std::int64_t limit = -1;
std::int64_t sent = 0;
bool passed = false;

/*
 * Send --
 *
 *	Sends bytes as one OUTPUT frame, counted against the limit. The
 *	piece that passes the limit is not sent: the evaluation is cancelled.
 */

void
Send(Stream stream, const char *bytes, std::size_t length)
{
    if (length == 0 || passed) {
	return;
    }
    if (limit >= 0 && static_cast<std::int64_t>(length) > limit - sent) {
	passed = true;
	if (running != nullptr) {
	    Tcl_CancelEval(running, nullptr, nullptr, TCL_CANCEL_UNWIND);
	}
	return;
    }
    sent += static_cast<std::int64_t>(length);
    PayloadWriter frame(FRAME_OUTPUT);
    frame.u8(stream).str(bytes, length);
    SendFrame(frame);
}

/* The length of the longest start of the bytes that ends on a whole character. */

std::size_t
WholeCharacters(const std::string &bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
	int n = bridge::Utf8SequenceLength(
		reinterpret_cast<const unsigned char *>(bytes.data()) + at,
		bytes.size() - at);
	if (n == 0) {
	    break;
	}
	at += static_cast<std::size_t>(n < 0 ? -n : n);
    }
    return at;
}

int
OutputProc(ClientData data, const char *buffer, int toWrite, int *)
{
    OutputChannel *out = static_cast<OutputChannel *>(data);
    out->carry.append(buffer, static_cast<std::size_t>(toWrite));
    std::size_t whole = WholeCharacters(out->carry);
    Send(out->stream, out->carry.data(), whole);
    out->carry.erase(0, whole);
    return toWrite;
}

int
InputProc(ClientData, char *, int, int *errorCode)
{
    *errorCode = EINVAL;
    return -1;
}

int
CloseProc(ClientData data, Tcl_Interp *)
{
    OutputChannel *out = static_cast<OutputChannel *>(data);
    Send(out->stream, out->carry.data(), out->carry.size());
    out->carry.clear();
    out->channel = nullptr;
    return 0;
}

void
WatchProc(ClientData, int)
{
}

int
GetHandleProc(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

const Tcl_ChannelType outputType = {
    "korval_output", TCL_CHANNEL_VERSION_5, CloseProc, InputProc,
    OutputProc, nullptr, nullptr, nullptr, WatchProc, GetHandleProc,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
};

} // namespace

/*
 * OpenOutput --
 *
 *	See output.h.
 */

void
OpenOutput(Tcl_Interp *sandbox, Stream stream)
{
    OutputChannel *out = &channels[stream == STREAM_STDOUT ? 0 : 1];
    if (out->channel != nullptr) {
	return;
    }
    const char *name = stream == STREAM_STDOUT ? "stdout" : "stderr";
    out->channel = Tcl_CreateChannel(&outputType, name, out, TCL_WRITABLE);
    Tcl_SetChannelBufferSize(out->channel, 65536);
    Tcl_SetChannelOption(nullptr, out->channel, "-translation", "lf");
    Tcl_SetChannelOption(nullptr, out->channel, "-encoding", "utf-8");
    Tcl_SetChannelOption(nullptr, out->channel, "-buffering",
	    stream == STREAM_STDOUT ? "line" : "none");
    Tcl_SetStdChannel(out->channel,
	    stream == STREAM_STDOUT ? TCL_STDOUT : TCL_STDERR);
    Tcl_RegisterChannel(sandbox, out->channel);
}

/*
 * BeginOutput --
 *
 *	See output.h.
 */

void
BeginOutput(Tcl_Interp *sandbox, std::int64_t outputLimit)
{
    running = sandbox;
    limit = outputLimit;
    sent = 0;
    passed = false;
}

/*
 * EndOutput --
 *
 *	See output.h.
 */

bool
EndOutput()
{
    for (OutputChannel &out : channels) {
	if (out.channel != nullptr) {
	    Tcl_Flush(out.channel);
	}
	if (out.channel != nullptr && !out.carry.empty()) {
	    Send(out.stream, out.carry.data(), out.carry.size());
	    out.carry.clear();
	}
    }
    running = nullptr;
    return passed;
}

std::int64_t
OutputLimit()
{
    return limit;
}

} // namespace worker
