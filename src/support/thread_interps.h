/*
 * thread_interps.h --
 *
 *	Counts the Tcl interpreters that this library has made on each thread,
 *	for both bridges together. Tcl keeps a notifier record per thread in a
 *	process-wide list keyed by thread id, removed only by
 *	Tcl_FinalizeThread on that thread; a thread that ends without it spoils
 *	its id for the next thread that gets the same id (events queued to that
 *	thread land on the dead record). So when a thread's last interpreter of
 *	ours is deleted, the thread's Tcl data is finalised. The thread may
 *	make interpreters again afterwards.
 */

#ifndef BRIDGE_SUPPORT_THREAD_INTERPS_H
#define BRIDGE_SUPPORT_THREAD_INTERPS_H

namespace bridge {

/* Records that the calling thread has made one more interpreter. */
void ThreadInterpCreated();

/*
 * Records that the calling thread has deleted one of its interpreters; after
 * its last one, calls the thread's finaliser (if one was set) and then
 * Tcl_FinalizeThread. This closes the thread's standard channels too.
 */
void ThreadInterpDeleted();

/*
 * Sets the procedure that runs on the calling thread just before its Tcl data
 * is finalised, once, after which it is cleared. One per thread; setting it
 * again replaces it.
 */
void AtThreadFinalize(void (*proc)());

} // namespace bridge

#endif /* BRIDGE_SUPPORT_THREAD_INTERPS_H */
