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
#include <fcntl.h>
#include <mutex>
#include <poll.h>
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

/*
 * The queue of frames read by the reader thread, and who reads the host's
 * descriptor: the interpreter's thread itself while no script runs (a frame
 * then costs one wake-up, not two), the reader thread while one does.
 * wakeRead/wakeWrite: a pipe by which the interpreter's thread takes
 * reading back from a reader waiting in poll().
 */
std::mutex queueLock;
std::condition_variable queueFilled;
std::deque<Frame> queue;
bool readerReads = false;
bool giveBack = false;
std::condition_variable readingMoved;
int wakeRead = -1;
int wakeWrite = -1;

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

bool
OpenHostLink(int inFd, int outFd)
{
    hostIn = inFd;
    hostOut = outFd;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
	return false;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    return true;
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
 * TakeFrame --
 *
 *	Reads one frame from the host and acts on it: CANCEL at once (0
 *	returned), the others given back (1). The end of the host's stream
 *	and a protocol error end the worker.
 */

int
TakeFrame(Frame *frame)
{
    std::string error;
    int got = ReadFrame(hostIn, frame, &error);
    if (got == 0) {
	Leave(0);
    }
    if (got < 0) {
	ProtocolError(error);
    }
    if (frame->type == FRAME_CANCEL) {
	if (!frame->payload.empty()) {
	    ProtocolError("a CANCEL frame with a payload");
	}
	if (cancelHook != nullptr) {
	    cancelHook();
	}
	return 0;
    }
    if (frame->type == FRAME_EVAL && evalHook != nullptr) {
	evalHook();
    }
    return 1;
}

/*
 * RunReader --
 *
 *	See host_link.h. It reads only while it has been lent the reading,
 *	and gives it back when the wake-up pipe says so.
 */

void
RunReader()
{
    for (;;) {
	{
	    std::unique_lock<std::mutex> hold(queueLock);
	    readingMoved.wait(hold, [] { return readerReads; });
	}
	struct pollfd ready[2] = {{hostIn, POLLIN, 0}, {wakeRead, POLLIN, 0}};
	if (poll(ready, 2, -1) < 0) {
	    continue;
	}
	if (ready[1].revents != 0) {
	    char drained;
	    if (read(wakeRead, &drained, 1) < 0) {
		continue;
	    }
	    std::lock_guard<std::mutex> hold(queueLock);
	    if (giveBack) {
		giveBack = false;
		readerReads = false;
		readingMoved.notify_all();
	    }
	    continue;
	}
	Frame frame;
	if (TakeFrame(&frame) == 0) {
	    continue;
	}
	std::lock_guard<std::mutex> hold(queueLock);
	queue.push_back(std::move(frame));
	queueFilled.notify_one();
    }
}

/*
 * LendReading, TakeReading --
 *
 *	See host_link.h.
 */

void
LendReading()
{
    std::lock_guard<std::mutex> hold(queueLock);
    readerReads = true;
    readingMoved.notify_all();
}

void
TakeReading()
{
    std::unique_lock<std::mutex> hold(queueLock);
    if (!readerReads) {
	return;
    }
    giveBack = true;
    char wake = 1;
    if (write(wakeWrite, &wake, 1) != 1) {
	Leave(0);
    }
    readingMoved.wait(hold, [] { return !readerReads; });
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
    for (;;) {
	if (!queue.empty()) {
	    Frame frame = std::move(queue.front());
	    queue.pop_front();
	    return frame;
	}
	if (readerReads) {
	    queueFilled.wait(hold);
	    continue;
	}
	hold.unlock();
	Frame frame;
	int taken = TakeFrame(&frame);
	hold.lock();
	if (taken == 1) {
	    return frame;
	}
    }
}

} // namespace worker
