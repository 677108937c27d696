/*
 * walls.h --
 *
 *	The walls the operating system keeps around the worker. (A first
 *	version that raises none and says so; the walls' own land in its
 *	place.) Each procedure that can fail returns false or Refused with one
 *	line in *why.
 */

#ifndef BRIDGE_WORKER_WALLS_H
#define BRIDGE_WORKER_WALLS_H

#include <string>
#include <sys/types.h>

namespace worker {

/* PR_SET_PDEATHSIG, then the check that the parent is still parentPid. */
bool BindToParent(pid_t parentPid, std::string *why);

/* The resource limits; memoryLimit 0 leaves the address space alone. */
bool LimitResources(unsigned long long memoryLimit, std::string *why);

/* Before each evaluation: the CPU time backstop counted from now. */
void ArmCpuBackstop();

/* The environment emptied. */
void ClearEnvironment();

/* An empty working folder, removed at once. */
bool EnterEmptyFolder(std::string *why);

/* The filter of system calls, on every thread of the process. */
enum class SyscallWall { Complete, Weaker, Refused };
SyscallWall CloseSyscallWall(bool acceptWeaker, std::string *why);

} // namespace worker

#endif /* BRIDGE_WORKER_WALLS_H */
