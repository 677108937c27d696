/*
 * preload.h --
 *
 *	What Tcl would read from files after the walls are up (when the worker
 *	can open no file any more), loaded or read before: every encoding,
 *	held for the process; the texts of the clock's time zones and message
 *	catalogues, kept in memory and served to the clock's helper from
 *	there; and Tcl's notifier thread, started now.
 */

#ifndef BRIDGE_WORKER_PRELOAD_H
#define BRIDGE_WORKER_PRELOAD_H

#include <string>

#include <tcl.h>

namespace worker {

/*
 * Loads all that. The clock's helper must have loaded the clock's scripts.
 * Returns false with a message when a folder could not be read.
 */
bool Preload(Tcl_Interp *trusted, Tcl_Interp *clockHelper,
	const std::string &library, std::string *error);

} // namespace worker

#endif /* BRIDGE_WORKER_PRELOAD_H */
