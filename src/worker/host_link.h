/*
 * host_link.h --
 *
 *	The worker's two ends of its pipes to the host: the frames it sends,
 *	from any thread, and the host's frames, which the interpreter's thread
 *	reads itself while no script runs and the reader thread reads while
 *	one does (lent the reading), acting on CANCEL at once and queueing the
 *	others for the interpreter's thread.
 */

#ifndef BRIDGE_WORKER_HOST_LINK_H
#define BRIDGE_WORKER_HOST_LINK_H

#include <string>

#include "worker/protocol.h"

namespace worker {

/*
 * Sets the descriptors the host's frames come on and the worker's go to.
 * Called once, before any other procedure of this file, while files may be
 * opened (it makes a pipe). Returns false when it could not.
 */
bool OpenHostLink(int inFd, int outFd);

/*
 * Sends a frame whole; frames of several threads never interleave. A write
 * that fails (the host is gone) ends the worker with status 0.
 */
void SendFrame(PayloadWriter &frame);

/*
 * Sends a PANIC frame with the message, waiting at most a short while for
 * a frame that another thread is writing. For Tcl's panic procedure, which
 * aborts the process after it: from then on the other threads wait for
 * that instead of ending the process themselves (at the end of the host's
 * stream, say).
 */
void SendPanic(const char *message);

/*
 * Sets the procedures that the reader thread calls for each EVAL frame, as
 * it queues it, and for each CANCEL frame.
 */
void SetReaderHooks(void (*evalQueued)(), void (*cancel)());

/*
 * The reader thread: for the rest of the process, whenever it has been
 * lent the reading (LendReading), reads the host's frames: CANCEL calls
 * the cancel handler, every other frame is queued for NextFrame. At the
 * end of the host's stream the worker exits with status 0; on a protocol
 * error with PROTOCOL_ERROR_STATUS.
 */
[[noreturn]] void RunReader();

/*
 * The interpreter's thread, as a script starts to run: the reader thread
 * reads the host's frames until TakeReading, so that a CANCEL acts at once.
 */
void LendReading();

/*
 * The interpreter's thread, when the script has stopped: it reads the
 * host's frames itself again (NextFrame), once the reader has let go.
 */
void TakeReading();

/*
 * Returns the next frame the host sent other than CANCEL, waiting for it:
 * one the reader queued, else one read on the calling thread (the
 * interpreter's) while the reading is not lent. A CANCEL read so is acted
 * on as the reader does.
 */
Frame NextFrame();

/*
 * Ends the worker for a protocol error: one line on standard error, exit
 * status PROTOCOL_ERROR_STATUS.
 */
[[noreturn]] void ProtocolError(const std::string &message);

} // namespace worker

#endif /* BRIDGE_WORKER_HOST_LINK_H */
