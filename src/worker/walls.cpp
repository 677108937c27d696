/*
 * walls.cpp --
 *
 *	The worker's walls (see walls.h): the parent binding, the resource
 *	limits, the empty environment and working folder, and the system call
 *	filter, a classic BPF program written out here for x86-64 and aarch64.
 *
 *	What the filter answers, and why:
 *	- The calls that the worker's loop, Tcl (its notifier thread among
 *	  them), glibc's threads and malloc make once the interpreter is up
 *	  are allowed: reading and writing the descriptors the worker has,
 *	  memory, futexes, signals, clocks and sleeping, waiting on
 *	  descriptors.
 *	- A few are allowed with their arguments checked: clone only with the
 *	  flags of a thread, tgkill only to a thread of this process (abort
 *	  and pthread_kill), prlimit64 only to read a limit or to move the
 *	  processor backstop, newfstatat only as fstat, fcntl only to
 *	  duplicate a descriptor or read and set its flags (an owner and a
 *	  signal for O_ASYNC would let the kernel signal any process of the
 *	  same user for us).
 *	- clone3 gets ENOSYS, so that glibc falls back to clone, whose flags a
 *	  filter can read (clone3's are behind a pointer).
 *	- The calls a script's command could lead to and that the walls refuse
 *	  (opening, naming or changing files, starting programs, processes,
 *	  sockets, signalling other processes, prctl, raising limits, tracing)
 *	  get EPERM, so that Tcl reports "not permitted" as for any refusal and
 *	  the script's error says what happened. ioctl gets ENOTTY: Tcl asks
 *	  whether a channel is a terminal, and none is.
 *	- Every other call gets ENOSYS: glibc and Tcl then take their path for
 *	  an older kernel, where one exists, or fail with an error.
 *	- A call made through another architecture's entry (i386's int 0x80,
 *	  x32's numbers, aarch32) kills the process: its numbers name other
 *	  calls, so no error code would answer the call that was meant, and
 *	  only hand-made code makes one.
 */

#include "worker/walls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace worker {

namespace {

/*
 * The limits LimitResources set that the kernel did not keep (qemu-user
 * takes an address space limit and ignores it), for CloseSyscallWall to
 * count with the walls that are missing; empty when all hold.
 */
std::string limitsNotKept;

/*
 * The system calls the filter names, with their numbers on x86-64 and on
 * aarch64 (asm-generic's table). The build checks this platform's column
 * against the kernel's headers.
 */
#define WORKER_CALLS_BOTH(X) \
    X(read, 0, 63) X(write, 1, 64) X(readv, 19, 65) X(writev, 20, 66) \
    X(pread64, 17, 67) X(pwrite64, 18, 68) X(lseek, 8, 62) X(close, 3, 57) \
    X(fcntl, 72, 25) X(dup, 32, 23) X(dup3, 292, 24) X(pipe2, 293, 59) \
    X(fstat, 5, 80) X(newfstatat, 262, 79) X(ioctl, 16, 29) \
    X(mmap, 9, 222) X(munmap, 11, 215) X(mremap, 25, 216) \
    X(mprotect, 10, 226) X(madvise, 28, 233) X(brk, 12, 214) \
    X(futex, 202, 98) X(set_robust_list, 273, 99) X(rseq, 334, 293) \
    X(clone, 56, 220) X(clone3, 435, 435) X(exit, 60, 93) \
    X(exit_group, 231, 94) X(restart_syscall, 219, 128) \
    X(rt_sigaction, 13, 134) X(rt_sigprocmask, 14, 135) \
    X(rt_sigreturn, 15, 139) X(sigaltstack, 131, 132) \
    X(rt_sigtimedwait, 128, 137) \
    X(getpid, 39, 172) X(gettid, 186, 178) X(getppid, 110, 173) \
    X(getuid, 102, 174) X(geteuid, 107, 175) X(getgid, 104, 176) \
    X(getegid, 108, 177) X(tgkill, 234, 131) X(tkill, 200, 130) \
    X(kill, 62, 129) \
    X(clock_gettime, 228, 113) X(clock_getres, 229, 114) \
    X(clock_nanosleep, 230, 115) X(nanosleep, 35, 101) \
    X(gettimeofday, 96, 169) X(ppoll, 271, 73) X(pselect6, 270, 72) \
    X(sched_yield, 24, 124) X(sched_getaffinity, 204, 123) \
    X(getrandom, 318, 278) X(uname, 63, 160) X(getrusage, 98, 165) \
    X(times, 100, 153) X(prlimit64, 302, 261) X(getcwd, 79, 17) \
    X(openat, 257, 56) X(openat2, 437, 437) X(execve, 59, 221) \
    X(execveat, 322, 281) X(socket, 41, 198) X(socketpair, 53, 199) \
    X(connect, 42, 203) X(bind, 49, 200) X(listen, 50, 201) \
    X(accept, 43, 202) X(accept4, 288, 242) X(sendto, 44, 206) \
    X(sendmsg, 46, 211) X(recvfrom, 45, 207) X(recvmsg, 47, 212) \
    X(prctl, 157, 167) X(ptrace, 101, 117) X(process_vm_readv, 310, 270) \
    X(process_vm_writev, 311, 271) X(seccomp, 317, 277) \
    X(setrlimit, 160, 164) X(statx, 332, 291) X(faccessat, 269, 48) \
    X(faccessat2, 439, 439) X(readlinkat, 267, 78) X(getdents64, 217, 61) \
    X(mkdirat, 258, 34) X(unlinkat, 263, 35) X(renameat, 264, 38) \
    X(renameat2, 316, 276) X(linkat, 265, 37) X(symlinkat, 266, 36) \
    X(chdir, 80, 49) X(fchdir, 81, 50) X(chroot, 161, 51) \
    X(fchmod, 91, 52) X(fchmodat, 268, 53) X(fchown, 93, 55) \
    X(fchownat, 260, 54) X(truncate, 76, 45) X(ftruncate, 77, 46) \
    X(mount, 165, 40) X(umount2, 166, 39) X(unshare, 272, 97) \
    X(setns, 308, 268) X(memfd_create, 319, 279) \
    X(io_uring_setup, 425, 425) X(name_to_handle_at, 303, 264) \
    X(open_by_handle_at, 304, 265) X(bpf, 321, 280) \
    X(userfaultfd, 323, 282) X(perf_event_open, 298, 241)

/* The calls that only x86-64 has (aarch64 has their *at forms alone). */
#define WORKER_CALLS_X86_64(X) \
    X(dup2, 33) X(pipe, 22) X(poll, 7) X(select, 23) X(time, 201) \
    X(open, 2) X(creat, 85) X(fork, 57) X(vfork, 58) X(stat, 4) \
    X(lstat, 6) X(access, 21) X(readlink, 89) X(mkdir, 83) X(unlink, 87) \
    X(rename, 82) X(link, 86) X(symlink, 88) X(chmod, 90) X(chown, 92) \
    X(lchown, 94)

#define WORKER_ENUM_BOTH(name, x86, arm) k_##name,
#define WORKER_ENUM_ONE(name, x86) k_##name,
enum Call : int {
    WORKER_CALLS_BOTH(WORKER_ENUM_BOTH)
    WORKER_CALLS_X86_64(WORKER_ENUM_ONE)
    kCallCount
};

#define WORKER_X86_BOTH(name, x86, arm) x86,
#define WORKER_X86_ONE(name, x86) x86,
constexpr int kX86Numbers[kCallCount] = {
    WORKER_CALLS_BOTH(WORKER_X86_BOTH) WORKER_CALLS_X86_64(WORKER_X86_ONE)
};

#define WORKER_ARM_BOTH(name, x86, arm) arm,
#define WORKER_ARM_ONE(name, x86) -1,
constexpr int kArmNumbers[kCallCount] = {
    WORKER_CALLS_BOTH(WORKER_ARM_BOTH) WORKER_CALLS_X86_64(WORKER_ARM_ONE)
};

#if defined(__x86_64__)
#define WORKER_CHECK_BOTH(name, x86, arm) \
    static_assert(x86 == __NR_##name, "x86-64 number of " #name);
#define WORKER_CHECK_ONE(name, x86) \
    static_assert(x86 == __NR_##name, "x86-64 number of " #name);
WORKER_CALLS_BOTH(WORKER_CHECK_BOTH)
WORKER_CALLS_X86_64(WORKER_CHECK_ONE)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
#define WORKER_CHECK_BOTH(name, x86, arm) \
    static_assert(arm == __NR_##name, "aarch64 number of " #name);
WORKER_CALLS_BOTH(WORKER_CHECK_BOTH)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the worker's system call filter knows x86-64 and aarch64 only"
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	"the filter reads the low half of an argument at its lower address");

/*
 * What the filter does with a call it names.
 */
enum class Rule {
    Allow,
    Refuse,		/* EPERM */
    Missing,		/* ENOSYS */
    NotTerminal,	/* ENOTTY */
    Thread,		/* clone with a thread's flags */
    OwnProcess,		/* tgkill to a thread of this process */
    LimitRead,		/* prlimit64: read one, or move the CPU backstop */
    DescriptorFlags,	/* fcntl: duplicate, or get or set the flags */
    DescriptorStat	/* newfstatat(fd, "", buf, AT_EMPTY_PATH) */
};

struct Entry {
    Call call;
    Rule rule;
};

/*
 * The calls the filter names, the ones a busy worker makes most first (the
 * program tests them in this order).
 */
constexpr Entry kPolicy[] = {
    {k_futex, Rule::Allow}, {k_read, Rule::Allow}, {k_write, Rule::Allow},
    {k_clock_gettime, Rule::Allow}, {k_ppoll, Rule::Allow},
    {k_pselect6, Rule::Allow}, {k_poll, Rule::Allow}, {k_select, Rule::Allow},
    {k_mmap, Rule::Allow}, {k_munmap, Rule::Allow}, {k_mremap, Rule::Allow},
    {k_brk, Rule::Allow}, {k_mprotect, Rule::Allow}, {k_madvise, Rule::Allow},
    {k_readv, Rule::Allow}, {k_writev, Rule::Allow}, {k_pread64, Rule::Allow},
    {k_pwrite64, Rule::Allow}, {k_lseek, Rule::Allow}, {k_close, Rule::Allow},
    {k_fcntl, Rule::DescriptorFlags}, {k_dup, Rule::Allow}, {k_dup2, Rule::Allow},
    {k_dup3, Rule::Allow}, {k_pipe, Rule::Allow}, {k_pipe2, Rule::Allow},
    {k_fstat, Rule::Allow},
    {k_rt_sigaction, Rule::Allow}, {k_rt_sigprocmask, Rule::Allow},
    {k_rt_sigreturn, Rule::Allow}, {k_sigaltstack, Rule::Allow},
    {k_rt_sigtimedwait, Rule::Allow},
    {k_set_robust_list, Rule::Allow}, {k_rseq, Rule::Allow},
    {k_exit, Rule::Allow}, {k_exit_group, Rule::Allow},
    {k_restart_syscall, Rule::Allow},
    {k_getpid, Rule::Allow}, {k_gettid, Rule::Allow},
    {k_getppid, Rule::Allow}, {k_getuid, Rule::Allow},
    {k_geteuid, Rule::Allow}, {k_getgid, Rule::Allow},
    {k_getegid, Rule::Allow},
    {k_clock_getres, Rule::Allow}, {k_clock_nanosleep, Rule::Allow},
    {k_nanosleep, Rule::Allow}, {k_gettimeofday, Rule::Allow},
    {k_time, Rule::Allow},
    {k_sched_yield, Rule::Allow}, {k_sched_getaffinity, Rule::Allow},
    {k_getrandom, Rule::Allow}, {k_uname, Rule::Allow},
    {k_getrusage, Rule::Allow}, {k_times, Rule::Allow},
    {k_getcwd, Rule::Allow},

    {k_clone, Rule::Thread}, {k_clone3, Rule::Missing},
    {k_tgkill, Rule::OwnProcess}, {k_prlimit64, Rule::LimitRead},
    {k_newfstatat, Rule::DescriptorStat}, {k_ioctl, Rule::NotTerminal},

    {k_open, Rule::Refuse}, {k_openat, Rule::Refuse},
    {k_openat2, Rule::Refuse}, {k_creat, Rule::Refuse},
    {k_execve, Rule::Refuse}, {k_execveat, Rule::Refuse},
    {k_fork, Rule::Refuse}, {k_vfork, Rule::Refuse},
    {k_socket, Rule::Refuse}, {k_socketpair, Rule::Refuse},
    {k_connect, Rule::Refuse}, {k_bind, Rule::Refuse},
    {k_listen, Rule::Refuse}, {k_accept, Rule::Refuse},
    {k_accept4, Rule::Refuse}, {k_sendto, Rule::Refuse},
    {k_sendmsg, Rule::Refuse}, {k_recvfrom, Rule::Refuse},
    {k_recvmsg, Rule::Refuse},
    {k_kill, Rule::Refuse}, {k_tkill, Rule::Refuse},
    {k_prctl, Rule::Refuse}, {k_ptrace, Rule::Refuse},
    {k_process_vm_readv, Rule::Refuse}, {k_process_vm_writev, Rule::Refuse},
    {k_seccomp, Rule::Refuse}, {k_setrlimit, Rule::Refuse},
    {k_stat, Rule::Refuse}, {k_lstat, Rule::Refuse}, {k_statx, Rule::Refuse},
    {k_access, Rule::Refuse}, {k_faccessat, Rule::Refuse},
    {k_faccessat2, Rule::Refuse}, {k_readlink, Rule::Refuse},
    {k_readlinkat, Rule::Refuse}, {k_getdents64, Rule::Refuse},
    {k_mkdir, Rule::Refuse}, {k_mkdirat, Rule::Refuse},
    {k_unlink, Rule::Refuse}, {k_unlinkat, Rule::Refuse},
    {k_rename, Rule::Refuse}, {k_renameat, Rule::Refuse},
    {k_renameat2, Rule::Refuse}, {k_link, Rule::Refuse},
    {k_linkat, Rule::Refuse}, {k_symlink, Rule::Refuse},
    {k_symlinkat, Rule::Refuse}, {k_chdir, Rule::Refuse},
    {k_fchdir, Rule::Refuse}, {k_chroot, Rule::Refuse},
    {k_chmod, Rule::Refuse}, {k_fchmod, Rule::Refuse},
    {k_fchmodat, Rule::Refuse}, {k_chown, Rule::Refuse},
    {k_fchown, Rule::Refuse}, {k_fchownat, Rule::Refuse},
    {k_lchown, Rule::Refuse}, {k_truncate, Rule::Refuse},
    {k_ftruncate, Rule::Refuse}, {k_mount, Rule::Refuse},
    {k_umount2, Rule::Refuse}, {k_unshare, Rule::Refuse},
    {k_setns, Rule::Refuse}, {k_memfd_create, Rule::Refuse},
    {k_io_uring_setup, Rule::Refuse}, {k_name_to_handle_at, Rule::Refuse},
    {k_open_by_handle_at, Rule::Refuse}, {k_bpf, Rule::Refuse},
    {k_userfaultfd, Rule::Refuse}, {k_perf_event_open, Rule::Refuse},
};

/*
 * The flags glibc's pthread_create gives clone, all of which a thread of
 * this process has; and the ones no thread of ours asks for (new
 * namespaces, another parent, tracing, a pidfd).
 */
constexpr std::uint32_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES
	| CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
constexpr std::uint32_t kForeignCloneFlags = CLONE_NEWNS | CLONE_NEWCGROUP
	| CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID
	| CLONE_NEWNET | CLONE_PARENT | CLONE_PTRACE | CLONE_UNTRACED
	| CLONE_VFORK | CLONE_PIDFD;

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;

constexpr std::uint32_t
Errno(int code)
{
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(code) & SECCOMP_RET_DATA);
}

/*
 * One test of a block: the 32-bit half of an argument, masked, must equal
 * a value.
 */
struct Condition {
    int arg;
    bool high;
    std::uint32_t mask;
    std::uint32_t value;
};

/* The offset in struct seccomp_data of half of argument arg. */
std::uint32_t
ArgOffset(int arg, bool high)
{
    return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args)
	    + 8 * static_cast<std::size_t>(arg) + (high ? 4 : 0));
}

/*
 * AppendChecked --
 *
 *	Appends to *program a block that allows the call when every condition
 *	of one of the alternatives holds, and answers EPERM otherwise. The
 *	block ends in a return on every path.
 */

void
AppendChecked(std::vector<sock_filter> *program,
	const std::vector<std::vector<Condition>> &alternatives)
{
    /* Each condition is a load, maybe an and, and a jump; each
     * alternative ends in a return. */
    auto size = [](const std::vector<Condition> &alternative) {
	std::size_t n = 1;
	for (const Condition &c : alternative) {
	    n += (c.mask == 0xffffffffu) ? 2 : 3;
	}
	return n;
    };
    for (const auto &alternative : alternatives) {
	std::size_t end = program->size() + size(alternative);
	for (const Condition &c : alternative) {
	    program->push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    ArgOffset(c.arg, c.high)));
	    if (c.mask != 0xffffffffu) {
		program->push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, c.mask));
	    }
	    /* On a mismatch, to the next alternative (or the EPERM). */
	    std::size_t next = end - program->size() - 1;
	    program->push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, c.value, 0,
		    static_cast<std::uint8_t>(next)));
	}
	program->push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    }
    program->push_back(BPF_STMT(BPF_RET | BPF_K, Errno(EPERM)));
}

/*
 * AppendRule --
 *
 *	Appends to *program what the filter does with a call of the rule, once
 *	the call's number has matched. The block ends in a return on every
 *	path.
 */

void
AppendRule(std::vector<sock_filter> *program, Rule rule, pid_t self)
{
    auto answer = [program](std::uint32_t action) {
	program->push_back(BPF_STMT(BPF_RET | BPF_K, action));
    };
    switch (rule) {
    case Rule::Allow:
	answer(kAllow);
	break;
    case Rule::Refuse:
	answer(Errno(EPERM));
	break;
    case Rule::Missing:
	answer(Errno(ENOSYS));
	break;
    case Rule::NotTerminal:
	answer(Errno(ENOTTY));
	break;
    case Rule::Thread:
	/* The kernel reads the low half of clone's flags only. */
	AppendChecked(program, {{
	    {0, false, kThreadFlags, kThreadFlags},
	    {0, false, kForeignCloneFlags, 0}}});
	break;
    case Rule::OwnProcess:
	AppendChecked(program, {{{0, false, 0xffffffffu,
		static_cast<std::uint32_t>(self)}}});
	break;
    case Rule::LimitRead:
	/* prlimit64(0, resource, new, old): new == NULL reads; a new
	 * RLIMIT_CPU is the backstop, which moves the soft limit only. */
	AppendChecked(program, {
	    {{0, false, 0xffffffffu, 0}, {2, false, 0xffffffffu, 0},
	     {2, true, 0xffffffffu, 0}},
	    {{0, false, 0xffffffffu, 0},
	     {1, false, 0xffffffffu, RLIMIT_CPU}}});
	break;
    case Rule::DescriptorFlags: {
	/* The kernel reads fcntl's command as an unsigned int: the low
	 * half. Refused are F_SETOWN, F_SETOWN_EX and F_SETSIG (through
	 * which a write to a pipe signals a chosen process), leases,
	 * notifications, locks and the rest. */
	std::vector<std::vector<Condition>> commands;
	for (int command : {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD,
		F_GETFL, F_SETFL}) {
	    commands.push_back({{1, false, 0xffffffffu,
		    static_cast<std::uint32_t>(command)}});
	}
	AppendChecked(program, commands);
	break;
    }
    case Rule::DescriptorStat:
	/* glibc's fstat is newfstatat(fd, "", buf, AT_EMPTY_PATH). With a
	 * name as well, the call reads that name's metadata: code that is
	 * not glibc's could learn whether a file exists, never what it
	 * holds. */
	AppendChecked(program, {{{3, false, 0xffffffffu, AT_EMPTY_PATH}}});
	break;
    }
}

/*
 * Describe --
 *
 *	Returns "what: the error's text" for errno code.
 */

std::string
Describe(const char *what, int code)
{
    return std::string(what) + ": " + std::strerror(code);
}

} // namespace

/*
 * SyscallFilter --
 *
 *	Returns the filter's program for auditArch, in the order: the
 *	architecture, the call's number, one block per named call, ENOSYS for
 *	the rest.
 */

std::vector<sock_filter>
SyscallFilter(std::uint32_t auditArch, pid_t self)
{
    const int *numbers;
    if (auditArch == AUDIT_ARCH_X86_64) {
	numbers = kX86Numbers;
    } else if (auditArch == AUDIT_ARCH_AARCH64) {
	numbers = kArmNumbers;
    } else {
	return {};
    }
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
	    offsetof(struct seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kKill));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
	    offsetof(struct seccomp_data, nr)));
    if (auditArch == AUDIT_ARCH_X86_64) {
	/* x32's calls are x86-64's architecture with this bit set. */
	program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
	program.push_back(BPF_STMT(BPF_RET | BPF_K, kKill));
    }
    for (const Entry &entry : kPolicy) {
	int number = numbers[entry.call];
	if (number < 0) {
	    continue;
	}
	std::vector<sock_filter> block;
	AppendRule(&block, entry.rule, self);
	program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
		static_cast<std::uint32_t>(number), 0,
		static_cast<std::uint8_t>(block.size())));
	program.insert(program.end(), block.begin(), block.end());
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, Errno(ENOSYS)));
    return program;
}

/*
 * BindToParent --
 *
 *	See walls.h.
 */

bool
BindToParent(pid_t parentPid, std::string *why)
{
    if (parentPid <= 0) {
	*why = "no parent process id given";
	return false;
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
	*why = Describe("prctl(PR_SET_PDEATHSIG)", errno);
	return false;
    }
    pid_t parent = getppid();
    if (parent != parentPid) {
	*why = "the parent process " + std::to_string(parentPid)
		+ " is gone (the parent is now " + std::to_string(parent) + ")";
	return false;
    }
    return true;
}

/*
 * LimitResources --
 *
 *	See walls.h. Soft and hard limits alike, so that the worker cannot
 *	raise them again; processor time only by its soft limit (see
 *	ArmCpuBackstop).
 */

bool
LimitResources(unsigned long long memoryLimit, std::string *why)
{
    struct Limit {
	int resource;
	const char *name;
	rlim_t value;
    };
    const Limit limits[] = {
	{RLIMIT_AS, "RLIMIT_AS", static_cast<rlim_t>(memoryLimit)},
	{RLIMIT_NOFILE, "RLIMIT_NOFILE", kMaxDescriptors},
	{RLIMIT_FSIZE, "RLIMIT_FSIZE", 0},
	{RLIMIT_CORE, "RLIMIT_CORE", 0},
    };
    for (const Limit &limit : limits) {
	if (limit.resource == RLIMIT_AS && memoryLimit == 0) {
	    continue;
	}
	struct rlimit value = {limit.value, limit.value};
	if (setrlimit(limit.resource, &value) != 0) {
	    *why = Describe(limit.name, errno);
	    return false;
	}
	struct rlimit kept = {0, 0};
	if (getrlimit(limit.resource, &kept) != 0
		|| kept.rlim_cur != limit.value || kept.rlim_max != limit.value) {
	    limitsNotKept += std::string(limitsNotKept.empty() ? "" : ", ")
		    + limit.name + " not kept";
	}
    }
    /*
     * glibc gives each thread that allocates an arena of its own, and each
     * reserves 64 MB of address space whatever it holds: under an address
     * limit of a few hundred MB, three threads would use most of it.
     */
    mallopt(M_ARENA_MAX, 1);
    /*
     * A write to a regular file (a standard error redirected to one) then
     * fails with EFBIG instead of ending the worker.
     */
    signal(SIGXFSZ, SIG_IGN);
    ArmCpuBackstop();
    return true;
}

/*
 * ArmCpuBackstop --
 *
 *	See walls.h. The soft limit becomes the processor time used so far
 *	plus the backstop, within the hard limit.
 */

void
ArmCpuBackstop()
{
    struct timespec used = {0, 0};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    struct rlimit value;
    if (getrlimit(RLIMIT_CPU, &value) != 0) {
	return;
    }
    rlim_t wanted = static_cast<rlim_t>(used.tv_sec) + 1 + kCpuBackstopSeconds;
    value.rlim_cur = (value.rlim_max != RLIM_INFINITY && value.rlim_max < wanted)
	    ? value.rlim_max : wanted;
    setrlimit(RLIMIT_CPU, &value);
}

/*
 * ClearEnvironment --
 *
 *	See walls.h. environ is left an empty list, not NULL as clearenv
 *	leaves it: Tcl reads environ's entries when it makes an interpreter's
 *	env array, and takes the list to be there.
 */

void
ClearEnvironment()
{
    static char *none[] = {nullptr};
    clearenv();
    environ = none;
}

/*
 * EnterEmptyFolder --
 *
 *	See walls.h. The folder is made in /tmp (the environment that could
 *	name another is gone by now) and removed even when entering it fails.
 */

bool
EnterEmptyFolder(std::string *why)
{
    char path[] = "/tmp/mirn-tcl-worker-XXXXXX";
    if (mkdtemp(path) == nullptr) {
	*why = Describe("cannot make an empty working folder in /tmp", errno);
	return false;
    }
    int entered = chdir(path);
    int code = errno;
    if (rmdir(path) != 0 && entered == 0) {
	*why = Describe("cannot remove the working folder", errno);
	return false;
    }
    if (entered != 0) {
	*why = Describe("cannot enter the working folder", code);
	return false;
    }
    return true;
}

/*
 * CloseSyscallWall --
 *
 *	See walls.h. SECCOMP_FILTER_FLAG_TSYNC puts the filter, and
 *	no_new_privs with it, on the threads already started too.
 */

SyscallWall
CloseSyscallWall(bool acceptWeaker, std::string *why)
{
    std::string missing = limitsNotKept;
    auto lack = [&missing](const std::string &what) {
	missing += (missing.empty() ? "" : ", ") + what;
    };
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
	lack(Describe("no_new_privs", errno));
    } else {
	std::vector<sock_filter> program = SyscallFilter(kNativeArch, getpid());
	struct sock_fprog filter = {
	    static_cast<unsigned short>(program.size()), program.data()};
	long status = syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
		SECCOMP_FILTER_FLAG_TSYNC, &filter);
	if (status > 0) {
	    lack("seccomp: thread " + std::to_string(status)
		    + " has a filter of its own");
	} else if (status != 0) {
	    lack(Describe("seccomp", errno));
	}
    }
    if (missing.empty()) {
	return SyscallWall::Complete;
    }
    if (acceptWeaker) {
	*why = "running with weaker walls, as accepted (" + missing + ")";
	return SyscallWall::Weaker;
    }
    *why = "the kernel refused walls of the worker (" + missing
	    + "), and weaker walls were not accepted";
    return SyscallWall::Refused;
}

} // namespace worker
