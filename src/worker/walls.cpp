/*
 * walls.cpp --
 *
 *	A first version of walls.h that raises no wall.
 */

#include "worker/walls.h"

namespace worker {

int
RaiseOuterWalls(const WallSettings &)
{
    return 0;
}

int
LockSyscalls(const WallSettings &, bool *complete)
{
    *complete = false;
    return 0;
}

} // namespace worker
