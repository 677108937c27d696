/*
 * walls.h --
 *
 *	The walls the operating system keeps around the worker. (A first
 *	version that raises none; the walls' own land in its place.)
 */

#ifndef BRIDGE_WORKER_WALLS_H
#define BRIDGE_WORKER_WALLS_H

namespace worker {

struct WallSettings {
    long parentPid = 0;			/* --parent-pid */
    unsigned long long memoryLimit = 0;	/* --memory-limit, bytes */
    bool addressLimit = true;		/* false under --no-address-limit */
    bool acceptWeakerWalls = false;	/* --accept-weaker-walls */
};

/*
 * On the main thread before Tcl starts, no other thread running: the walls
 * that need no knowledge of what Tcl loads. Returns 0, or the exit status
 * to end with after one line on standard error.
 */
int RaiseOuterWalls(const WallSettings &settings);

/*
 * Once Tcl has loaded all it reads and its threads run: the filter of
 * system calls. *complete is false when weaker walls were accepted.
 * Returns 0, or the exit status to end with after one line on standard
 * error.
 */
int LockSyscalls(const WallSettings &settings, bool *complete);

} // namespace worker

#endif /* BRIDGE_WORKER_WALLS_H */
