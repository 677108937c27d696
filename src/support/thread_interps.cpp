/*
 * thread_interps.cpp --
 *
 *	The per-thread count of the library's interpreters and the thread
 *	finalisation that follows the last one (see thread_interps.h).
 */

#include "support/thread_interps.h"

#include <tcl.h>

namespace bridge {

namespace {
thread_local long liveInterps = 0;
thread_local void (*finaliser)() = nullptr;
}

void
ThreadInterpCreated()
{
    liveInterps++;
}

void
ThreadInterpDeleted()
{
    if (liveInterps > 0 && --liveInterps == 0) {
	void (*proc)() = finaliser;
	finaliser = nullptr;
	if (proc != nullptr) {
	    proc();
	}
	Tcl_FinalizeThread();
    }
}

void
AtThreadFinalize(void (*proc)())
{
    finaliser = proc;
}

} // namespace bridge
