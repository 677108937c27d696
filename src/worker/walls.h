/*
 * walls.h --
 *
 *	The walls the sandbox's worker puts around itself before any script
 *	runs: it dies with its parent, its resources are bounded, it has no
 *	environment and no working folder, and a system call filter keeps it
 *	from opening files, starting programs, making sockets or processes.
 *
 *	The worker calls them in this order: BindToParent first, then
 *	LimitResources, ClearEnvironment and EnterEmptyFolder, and
 *	CloseSyscallWall last, once everything it will ever read is loaded and
 *	its threads are started. Each call that can fail says why in one line.
 */

#ifndef BRIDGE_WORKER_WALLS_H
#define BRIDGE_WORKER_WALLS_H

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace worker {

/*
 * The descriptors the worker may hold at once: the standard three, the
 * protocol's two, the notifier's pipe and room to spare. Every descriptor
 * the worker keeps must be below it.
 */
constexpr unsigned kMaxDescriptors = 32;

/*
 * Processor seconds one evaluation may use before the kernel ends the
 * worker (SIGXCPU). A backstop only: the host's time limit and cancel act
 * long before it.
 */
constexpr unsigned kCpuBackstopSeconds = 3600;

/*
 * Sets PR_SET_PDEATHSIG to SIGKILL, so that the worker dies when the
 * thread that started it ends, then checks that the parent is still
 * parentPid (it may have gone before the prctl). Returns false and sets
 * *why when the parent is gone or the prctl fails.
 */
bool BindToParent(pid_t parentPid, std::string *why);

/*
 * Bounds the worker's resources: its address space to memoryLimit bytes
 * (0 leaves it unbounded, for the sanitizer build, which reserves
 * terabytes), its descriptors to kMaxDescriptors, the files it writes to 0
 * bytes, its core files to none, and its processor time to
 * kCpuBackstopSeconds. Also keeps malloc to one arena, since each arena
 * reserves 64 MB of address space. Returns false and sets *why when a limit
 * cannot be set. A limit that the kernel takes but does not keep (qemu-user
 * ignores the address space's) is a missing wall for CloseSyscallWall.
 */
bool LimitResources(unsigned long long memoryLimit, std::string *why);

/*
 * Gives the worker kCpuBackstopSeconds of processor time from now on: the
 * worker calls it before each evaluation. The system call filter allows
 * this change and no other.
 */
void ArmCpuBackstop();

/*
 * Empties the process's environment.
 */
void ClearEnvironment();

/*
 * Makes an empty folder, enters it and removes it at once: the worker's
 * working folder is then one that no name reaches and nothing can be
 * created in, and nothing is left behind however the worker ends. Returns
 * false and sets *why when no such folder can be made.
 */
bool EnterEmptyFolder(std::string *why);

/*
 * What CloseSyscallWall achieved.
 */
enum class SyscallWall {
    Complete,	/* no_new_privs and the filter hold for every thread. */
    Weaker,	/* The kernel refused them and weaker walls were accepted. */
    Refused	/* The kernel refused them: the worker must not start. */
};

/*
 * Sets PR_SET_NO_NEW_PRIVS and puts the system call filter on every thread
 * of the process. Where the kernel refuses either, or did not keep a limit
 * of LimitResources (an emulator such as qemu-user does both), returns
 * Weaker when acceptWeaker is true, Refused when not, and sets *why to a
 * line saying what is missing.
 */
SyscallWall CloseSyscallWall(bool acceptWeaker, std::string *why);

/*
 * Returns the filter's program for the architecture auditArch
 * (AUDIT_ARCH_X86_64 or AUDIT_ARCH_AARCH64) in a process whose id is self;
 * empty for another architecture. CloseSyscallWall installs this
 * platform's; the tests run both.
 */
std::vector<sock_filter> SyscallFilter(std::uint32_t auditArch, pid_t self);

} // namespace worker

#endif /* BRIDGE_WORKER_WALLS_H */
