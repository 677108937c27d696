/*
 * walls.cpp --
 *
 *	A first version of walls.h that raises no wall: the filter reports
 *	weaker walls, which the worker takes only when they are accepted.
 */

#include "worker/walls.h"

namespace worker {

bool
BindToParent(pid_t, std::string *)
{
    return true;
}

bool
LimitResources(unsigned long long, std::string *)
{
    return true;
}

void
ArmCpuBackstop()
{
}

void
ClearEnvironment()
{
}

bool
EnterEmptyFolder(std::string *)
{
    return true;
}

SyscallWall
CloseSyscallWall(bool, std::string *why)
{
    *why = "this build of the worker raises no walls";
    return SyscallWall::Weaker;
}

} // namespace worker
