/*
 * output.h --
 *
 *	The sandbox's standard channels, when the host asks for them: what a
 *	script writes to stdout or stderr goes to the host as OUTPUT frames,
 *	whole characters at a time, within the evaluation's output limit.
 */

#ifndef BRIDGE_WORKER_OUTPUT_H
#define BRIDGE_WORKER_OUTPUT_H

#include <cstdint>

#include <tcl.h>

#include "worker/protocol.h"

namespace worker {

/*
 * Gives the sandbox the standard channel of the stream (a second call for
 * one stream changes nothing). The channel is line-buffered (stdout) or
 * unbuffered (stderr), as Tcl's own are on a terminal, writes UTF-8
 * with "\n" line ends, and becomes the thread's standard channel, which is
 * how the name "stdout" or "stderr" finds it in a safe interpreter.
 */
void OpenOutput(Tcl_Interp *sandbox, Stream stream);

/*
 * Starts an evaluation's output: limit bytes (-1: no limit) may go to the
 * host, stdout and stderr together. Past it, the procedure cancels the
 * evaluation and drops the rest.
 */
void BeginOutput(Tcl_Interp *sandbox, std::int64_t limit);

/*
 * Ends an evaluation's output: sends what the channels still buffer.
 * Returns whether the output limit stopped the evaluation.
 */
bool EndOutput();

/* The message and the limit of an output that passed its limit. */
std::int64_t OutputLimit();

} // namespace worker

#endif /* BRIDGE_WORKER_OUTPUT_H */
