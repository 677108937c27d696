/*
 * host_link.cpp --
 *
 *	The frames to and from the host (see host_link.h). One lock keeps each
 *	sent frame whole; the queue of the host's frames has a lock and a
 *	condition of its own.
 */

#include "worker/host_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace worker {

namespace {

int hostIn = -1;
int hostOut = -1;
std::timed_mutex sendLock;
void (*evalHook)() = nullptr;
void (*cancelHook)() = nullptr;

/* Set by a panic: its thread ends the process, by abort(). */
std::atomic<bool> panicking(false);

std::mutex queueLock;
std::condition_variable queueFilled;
std::deque<Frame> queue;

/*
 * Ends the process with the status, unless a panic is under way, whose
 * abort() ends it instead: the host then hears of the panic by the signal
 * too, also when it has closed the worker's input after PANIC.
 */

[[noreturn]] void
Leave(int status)
{
    while (panicking.load()) {
	pause();
    }
    _exit(status);
}

} // namespace

void
OpenHostLink(int inFd, int outFd)
{
    hostIn = inFd;
    hostOut = outFd;
}

/*
 * SendFrame --
 *
 *	See host_link.h.
 */

void
SendFrame(PayloadWriter &frame)
{
    const std::string &bytes = frame.bytes();
    std::lock_guard<std::timed_mutex> hold(sendLock);
    if (!WriteAll(hostOut, bytes.data(), bytes.size())) {
	Leave(0);
    }
}

/*
 * SendPanic --
 *
 *	See host_link.h. The lock is only tried for: a panic on the thread
 *	that holds it (inside a write) would wait for ever.
 */

void
SendPanic(const char *message)
{
    panicking.store(true);
    PayloadWriter frame(FRAME_PANIC);
    frame.str(message, std::strlen(message));
    const std::string &bytes = frame.bytes();
    bool held = sendLock.try_lock_for(std::chrono::milliseconds(200));
    WriteAll(hostOut, bytes.data(), bytes.size());
    if (held) {
	sendLock.unlock();
    }
}

void
SetReaderHooks(void (*evalQueued)(), void (*cancel)())
{
    evalHook = evalQueued;
    cancelHook = cancel;
}

/*
 * ProtocolError --
 *
 *	See host_link.h.
 */

void
ProtocolError(const std::string &message)
{
    std::fprintf(stderr, "mirn_tcl_sandbox_worker: protocol error: %s\n",
	    message.c_str());
    std::fflush(stderr);
    Leave(PROTOCOL_ERROR_STATUS);
}

/*
 * RunReader --
 *
 *	See host_link.h.
 */

void
RunReader()
{
    for (;;) {
	Frame frame;
	std::string error;
	int got = ReadFrame(hostIn, &frame, &error);
	if (got == 0) {
	    Leave(0);
	}
	if (got < 0) {
	    ProtocolError(error);
	}
	if (frame.type == FRAME_CANCEL) {
	    if (!frame.payload.empty()) {
		ProtocolError("a CANCEL frame with a payload");
	    }
	    if (cancelHook != nullptr) {
		cancelHook();
	    }
	    continue;
	}
	if (frame.type == FRAME_EVAL && evalHook != nullptr) {
	    evalHook();
	}
	std::lock_guard<std::mutex> hold(queueLock);
	queue.push_back(std::move(frame));
	queueFilled.notify_one();
    }
}

/*
 * NextFrame --
 *
 *	See host_link.h.
 */

Frame
NextFrame()
{
    std::unique_lock<std::mutex> hold(queueLock);
    queueFilled.wait(hold, [] { return !queue.empty(); });
    Frame frame = std::move(queue.front());
    queue.pop_front();
    return frame;
}

} // namespace worker
