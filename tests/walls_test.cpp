/*
 * The sandbox worker's walls, each put up in a forked child and shown to
 * hold there; and the system call filter's program for both architectures,
 * run by a small BPF interpreter on the answers a table expects.
 */

#include "worker/walls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tcl.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Tests the functions of worker/walls.h in two ways. The filter tests build the BPF program with
// SyscallFilter and run it in RunFilter against kFilterRows, so no kernel is involved and both
// architectures can be checked on one machine. The Walls tests raise real limits and filters,
// which cannot be taken back, so each works in a forked child through InChild. There Fails and
// Holds turn each broken check into a line of text. The text travels through a pipe to the parent,
// which judges it together with the wait status, by ExpectHeld where a normal end is expected.
extern char **environ;

namespace {

/* How a forked child ended, and what it reported (empty: all held). */
struct ChildEnd {
    // The raw status from waitpid, to be read with the W macros. The -1 of a failed pipe counts as
    // neither a normal exit nor a death by signal, so it fails in every test.
    int status;
    std::string report;
};

/*
 * Runs body in a forked child and returns how the child ended: body
 * returns the checks that failed, as text, or nothing. The child ends with
 * _exit, so nothing of the test program runs after body.
 */
ChildEnd
InChild(const std::function<std::string()> &body)
{
    // Carries the report from child to parent. It is opened before the fork so that both sides
    // hold it, and before body raises any wall that would refuse new descriptors.
    int fds[2];
    if (pipe(fds) != 0) {
	return {-1, "pipe failed"};
    }
    pid_t pid = fork();
    if (pid == 0) {
	close(fds[0]);
	std::string report = body();
	ssize_t ignored = write(fds[1], report.data(), report.size());
	(void) ignored;
	_exit(0);
    }
    // The parent must give up its own copy of the write end, or the read loop below would wait for
    // ever: end of file comes only when no process holds that end any more.
    close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    // The pipe is drained before waitpid, since a child with a report larger than the pipe's
    // buffer would block in write and not end. A child killed by a signal also closes its end, so
    // the loop finishes for it with an empty report.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
	report.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, report};
}

// An exit by signal gives false here even when the report is empty, which is why an empty report
// alone does not count as success.
bool
EndedNormally(const ChildEnd &end)
{
    return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

/* The child ended normally, and every check it made held. */
void
ExpectHeld(const ChildEnd &end)
{
    EXPECT_TRUE(EndedNormally(end)) << end.status;
    EXPECT_EQ(end.report, "");
}

/*
 * Returns "" when the call's result was -1 with errno expected, else a
 * line naming the call and what it gave.
 */
std::string
Fails(const char *what, long result, int expected)
{
    // errno is saved before the strings below are built, as their allocations may change it. The
    // name comes in as a plain char pointer for a like reason: no std::string is made between the
    // tested call and this line.
    int code = errno;
    if (result == -1 && code == expected) {
	return "";
    }
    return std::string(what) + " gave " + std::to_string(result) + " ("
	    + std::strerror(code) + "), expected " + std::strerror(expected)
	    + "\n";
}

// For checks that have no errno to compare. The text is empty on success, so results can be joined
// with += and the whole report stays empty when each check held.
std::string
Holds(const char *what, bool held)
{
    return held ? "" : std::string(what) + " does not hold\n";
}

/* Puts the whole wall up in the calling (forked) process. */
std::string
CloseWall()
{
    // The false means that weaker walls are not accepted, so any answer but Complete is reported
    // with its reason. Callers look at the result first, because their checks make sense only
    // behind a full wall.
    std::string why;
    worker::SyscallWall wall = worker::CloseSyscallWall(false, &why);
    return wall == worker::SyscallWall::Complete ? "" : "the wall: " + why + "\n";
}

// Has the signature of a thread's start routine. errno belongs to the thread, so the code is
// handed back as the thread's result: EPERM when the filter refused the open, 0 when the open
// worked.
void *
OpenFromThread(void *)
{
    long fd = open("/etc/passwd", O_RDONLY);
    return reinterpret_cast<void *>(fd == -1 ? static_cast<long>(errno) : 0L);
}

/* ------------------------------------------------------------------ */
/* The filter's program, run here on seccomp_data of both architectures. */

/*
 * Returns what the program answers for data: the subset of classic BPF that
 * SyscallFilter writes (absolute word loads, and with a constant, jumps on
 * a constant, returns of a constant).
 */
std::uint32_t
RunFilter(const std::vector<sock_filter> &program, const seccomp_data &data)
{
    // The accumulator, the one register this subset uses. Every jump adds at least 1 to pc and the
    // offsets are unsigned, so the program only moves forward and the loop must end.
    std::uint32_t a = 0;
    std::size_t pc = 0;
    while (pc < program.size()) {
	const sock_filter &op = program[pc];
	switch (op.code) {
	case BPF_LD | BPF_W | BPF_ABS: {
	    // A load has to lie wholly inside seccomp_data, which is 64 bytes: offset 60 is the last
	    // word that fits, offset 64 is refused. The odd values returned here, in default and after
	    // the loop match no expected answer, so a malformed program fails its row.
	    if (op.k + 4 > sizeof data) {
		return 0xdeadu;
	    }
	    // Loads are 32 bits wide while the arguments have 64, so a filter sees an argument as two
	    // halves. The rows with a high half set show which half the answer depends on.
	    std::memcpy(&a, reinterpret_cast<const char *>(&data) + op.k, 4);
	    pc++;
	    break;
	}
	case BPF_ALU | BPF_AND | BPF_K:
	    a &= op.k;
	    pc++;
	    break;
	case BPF_JMP | BPF_JEQ | BPF_K:
	    // Jump offsets count from the next instruction. At pc 5 with jt 0 and jf 3, a match goes
	    // to 6 and a mismatch to 9.
	    pc += 1 + ((a == op.k) ? op.jt : op.jf);
	    break;
	case BPF_JMP | BPF_JGE | BPF_K:
	    pc += 1 + ((a >= op.k) ? op.jt : op.jf);
	    break;
	case BPF_JMP | BPF_JSET | BPF_K:
	    pc += 1 + ((a & op.k) ? op.jt : op.jf);
	    break;
	case BPF_RET | BPF_K:
	    return op.k;
	default:
	    return 0xbadu;
	}
    }
    return 0xfa11u;	/* Fell off the end. */
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
// The low 16 bits of a SECCOMP_RET_ERRNO answer are the errno the caller sees. With EPERM as 1 the
// whole word is 0x00050001, and RunFilter's result is compared with it bit for bit.
constexpr std::uint32_t kEperm = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t kEnosys = SECCOMP_RET_ERRNO | ENOSYS;
constexpr std::uint32_t kEnotty = SECCOMP_RET_ERRNO | ENOTTY;

// The flags glibc's pthread_create passes to clone. The table also varies this set by one flag,
// dropping CLONE_FILES or adding CLONE_NEWNET or CLONE_VFORK, and expects EPERM each time.
constexpr std::uint64_t kPthreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES
	| CLONE_SYSVSEM | CLONE_SIGHAND | CLONE_THREAD | CLONE_SETTLS
	| CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
// What a fork looks like when made through clone: nothing is shared, and the low byte names
// SIGCHLD as the signal sent when the child ends.
constexpr std::uint64_t kForkFlags = CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID
	| SIGCHLD;
// A made-up process id that is built into the filter. The tgkill rows rely on it: a first argument
// of 4242 is allowed, 4243 or 1 is refused.
constexpr pid_t kSelf = 4242;

struct FilterRow {
    const char *what;
    std::uint32_t arch;
    int nr;
    // The leading arguments only. Those left out are 0 when the filter reads them, and there may
    // be no more than the six that seccomp_data holds.
    std::vector<std::uint64_t> args;
    std::uint32_t expected;
};

/*
 * The numbers are written out, not taken from the build's headers, so that
 * the aarch64 rows check the filter's table of numbers on this machine too.
 */
const FilterRow kFilterRows[] = {
    {"x86-64 read", AUDIT_ARCH_X86_64, 0, {}, kAllow},
    {"x86-64 futex", AUDIT_ARCH_X86_64, 202, {}, kAllow},
    {"x86-64 open", AUDIT_ARCH_X86_64, 2, {}, kEperm},
    {"x86-64 openat", AUDIT_ARCH_X86_64, 257, {}, kEperm},
    {"x86-64 openat2", AUDIT_ARCH_X86_64, 437, {}, kEperm},
    {"x86-64 creat", AUDIT_ARCH_X86_64, 85, {}, kEperm},
    {"x86-64 execve", AUDIT_ARCH_X86_64, 59, {}, kEperm},
    {"x86-64 execveat", AUDIT_ARCH_X86_64, 322, {}, kEperm},
    {"x86-64 socket", AUDIT_ARCH_X86_64, 41, {}, kEperm},
    {"x86-64 socketpair", AUDIT_ARCH_X86_64, 53, {}, kEperm},
    {"x86-64 connect", AUDIT_ARCH_X86_64, 42, {}, kEperm},
    {"x86-64 fork", AUDIT_ARCH_X86_64, 57, {}, kEperm},
    {"x86-64 vfork", AUDIT_ARCH_X86_64, 58, {}, kEperm},
    {"x86-64 clone of a thread", AUDIT_ARCH_X86_64, 56, {kPthreadFlags}, kAllow},
    {"x86-64 clone of a thread, high half set", AUDIT_ARCH_X86_64, 56,
     {kPthreadFlags | 0xffffffff00000000ull}, kAllow},
    {"x86-64 clone as fork", AUDIT_ARCH_X86_64, 56, {kForkFlags}, kEperm},
    {"x86-64 clone of a thread sharing less", AUDIT_ARCH_X86_64, 56,
     {kPthreadFlags & ~static_cast<std::uint64_t>(CLONE_FILES)}, kEperm},
    {"x86-64 clone of a thread in a new network", AUDIT_ARCH_X86_64, 56,
     {kPthreadFlags | CLONE_NEWNET}, kEperm},
    {"x86-64 clone with vfork", AUDIT_ARCH_X86_64, 56,
     {kPthreadFlags | CLONE_VFORK}, kEperm},
    {"x86-64 clone3", AUDIT_ARCH_X86_64, 435, {}, kEnosys},
    {"x86-64 tgkill of this process", AUDIT_ARCH_X86_64, 234, {kSelf, 7, SIGABRT}, kAllow},
    {"x86-64 tgkill of another", AUDIT_ARCH_X86_64, 234, {kSelf + 1, 7, SIGABRT}, kEperm},
    {"x86-64 kill", AUDIT_ARCH_X86_64, 62, {kSelf, SIGKILL}, kEperm},
    {"x86-64 prlimit64 read", AUDIT_ARCH_X86_64, 302, {0, RLIMIT_AS, 0, 0x1000}, kAllow},
    {"x86-64 prlimit64 CPU", AUDIT_ARCH_X86_64, 302, {0, RLIMIT_CPU, 0x1000, 0}, kAllow},
    {"x86-64 prlimit64 AS", AUDIT_ARCH_X86_64, 302, {0, RLIMIT_AS, 0x1000, 0}, kEperm},
    {"x86-64 prlimit64 AS, pointer's high half", AUDIT_ARCH_X86_64, 302,
     {0, RLIMIT_AS, 0x7f0000000000ull, 0}, kEperm},
    {"x86-64 prlimit64 of another", AUDIT_ARCH_X86_64, 302, {1, RLIMIT_CPU, 0, 0x1000}, kEperm},
    {"x86-64 setrlimit", AUDIT_ARCH_X86_64, 160, {}, kEperm},
    {"x86-64 fstat", AUDIT_ARCH_X86_64, 5, {}, kAllow},
    {"x86-64 newfstatat as fstat", AUDIT_ARCH_X86_64, 262, {3, 0x1000, 0x2000, AT_EMPTY_PATH}, kAllow},
    {"x86-64 newfstatat of a name", AUDIT_ARCH_X86_64, 262, {3, 0x1000, 0x2000, 0}, kEperm},
    {"x86-64 fcntl F_GETFL", AUDIT_ARCH_X86_64, 72, {3, F_GETFL}, kAllow},
    {"x86-64 fcntl F_SETFL", AUDIT_ARCH_X86_64, 72, {3, F_SETFL, O_NONBLOCK}, kAllow},
    {"x86-64 fcntl F_GETFD", AUDIT_ARCH_X86_64, 72, {3, F_GETFD}, kAllow},
    {"x86-64 fcntl F_SETFD", AUDIT_ARCH_X86_64, 72, {3, F_SETFD, FD_CLOEXEC}, kAllow},
    {"x86-64 fcntl F_DUPFD", AUDIT_ARCH_X86_64, 72, {3, F_DUPFD, 10}, kAllow},
    {"x86-64 fcntl F_DUPFD_CLOEXEC", AUDIT_ARCH_X86_64, 72, {3, F_DUPFD_CLOEXEC, 10}, kAllow},
    {"x86-64 fcntl F_SETOWN", AUDIT_ARCH_X86_64, 72, {3, F_SETOWN, 1}, kEperm},
    {"x86-64 fcntl F_SETOWN_EX", AUDIT_ARCH_X86_64, 72, {3, F_SETOWN_EX, 0x1000}, kEperm},
    {"x86-64 fcntl F_SETSIG", AUDIT_ARCH_X86_64, 72, {3, F_SETSIG, SIGKILL}, kEperm},
    {"x86-64 fcntl F_SETLEASE", AUDIT_ARCH_X86_64, 72, {3, F_SETLEASE, F_WRLCK}, kEperm},
    {"x86-64 fcntl F_GETFL, high half set", AUDIT_ARCH_X86_64, 72,
     {3, 0xffffffff00000000ull | F_GETFL}, kAllow},
    {"x86-64 ioctl", AUDIT_ARCH_X86_64, 16, {}, kEnotty},
    {"x86-64 prctl", AUDIT_ARCH_X86_64, 157, {}, kEperm},
    {"x86-64 ptrace", AUDIT_ARCH_X86_64, 101, {}, kEperm},
    {"x86-64 io_uring_setup", AUDIT_ARCH_X86_64, 425, {}, kEperm},
    {"x86-64 a call nobody named (sysinfo)", AUDIT_ARCH_X86_64, 99, {}, kEnosys},
    {"x86-64 a number past the table", AUDIT_ARCH_X86_64, 4000, {}, kEnosys},
    {"x32's openat", AUDIT_ARCH_X86_64, 0x40000000 | 257, {}, kKill},
    {"x32's read", AUDIT_ARCH_X86_64, 0x40000000, {}, kKill},
    {"i386's getpid", AUDIT_ARCH_I386, 20, {}, kKill},

    {"aarch64 read", AUDIT_ARCH_AARCH64, 63, {}, kAllow},
    {"aarch64 write", AUDIT_ARCH_AARCH64, 64, {}, kAllow},
    {"aarch64 futex", AUDIT_ARCH_AARCH64, 98, {}, kAllow},
    {"aarch64 ppoll", AUDIT_ARCH_AARCH64, 73, {}, kAllow},
    {"aarch64 openat", AUDIT_ARCH_AARCH64, 56, {}, kEperm},
    {"aarch64 openat2", AUDIT_ARCH_AARCH64, 437, {}, kEperm},
    {"aarch64 execve", AUDIT_ARCH_AARCH64, 221, {}, kEperm},
    {"aarch64 socket", AUDIT_ARCH_AARCH64, 198, {}, kEperm},
    {"aarch64 clone of a thread", AUDIT_ARCH_AARCH64, 220, {kPthreadFlags}, kAllow},
    {"aarch64 clone as fork", AUDIT_ARCH_AARCH64, 220, {kForkFlags}, kEperm},
    {"aarch64 clone3", AUDIT_ARCH_AARCH64, 435, {}, kEnosys},
    {"aarch64 tgkill of this process", AUDIT_ARCH_AARCH64, 131, {kSelf, 7, SIGABRT}, kAllow},
    {"aarch64 tgkill of another", AUDIT_ARCH_AARCH64, 131, {1, 7, SIGABRT}, kEperm},
    {"aarch64 prlimit64 CPU", AUDIT_ARCH_AARCH64, 261, {0, RLIMIT_CPU, 0x1000, 0}, kAllow},
    {"aarch64 prlimit64 AS", AUDIT_ARCH_AARCH64, 261, {0, RLIMIT_AS, 0x1000, 0}, kEperm},
    {"aarch64 newfstatat as fstat", AUDIT_ARCH_AARCH64, 79, {3, 0x1000, 0x2000, AT_EMPTY_PATH}, kAllow},
    {"aarch64 fstat", AUDIT_ARCH_AARCH64, 80, {}, kAllow},
    {"aarch64 fcntl F_SETFL", AUDIT_ARCH_AARCH64, 25, {3, F_SETFL, O_NONBLOCK}, kAllow},
    {"aarch64 fcntl F_SETOWN", AUDIT_ARCH_AARCH64, 25, {3, F_SETOWN, 1}, kEperm},
    {"aarch64 ioctl", AUDIT_ARCH_AARCH64, 29, {}, kEnotty},
    {"aarch64 prctl", AUDIT_ARCH_AARCH64, 167, {}, kEperm},
    /* x86-64's open is aarch64's io_setup: not named, so not refused as open. */
    {"aarch64 number 2 (io_setup)", AUDIT_ARCH_AARCH64, 2, {}, kEnosys},
    {"aarch32's getpid", AUDIT_ARCH_ARM, 20, {}, kKill},
};

// Builds a fresh program for each row and compares its answer with the table. SyscallFilter
// returns an empty program for an architecture it does not know; RunFilter would then give 0xfa11,
// so such rows borrow a known architecture's filter and expect it to kill.
TEST(WallsFilter, AnswersEachCallAsTheTableSays)
{
    for (const FilterRow &row : kFilterRows) {
	std::vector<sock_filter> program = worker::SyscallFilter(row.arch, kSelf);
	if (program.empty()) {
	    /* A foreign architecture: the row is read with a filter that
	     * expects another one. */
	    program = worker::SyscallFilter(
		    row.arch == AUDIT_ARCH_ARM ? AUDIT_ARCH_AARCH64 : AUDIT_ARCH_X86_64, kSelf);
	}
	// Zeroed so that arguments a row leaves out have a fixed value. That matters to prlimit64,
	// where a new-limit pointer of 0 means the call only reads.
	seccomp_data data{};
	data.nr = row.nr;
	data.arch = row.arch;
	for (std::size_t i = 0; i < row.args.size(); i++) {
	    data.args[i] = row.args[i];
	}
	EXPECT_EQ(RunFilter(program, data), row.expected) << row.what;
    }
}

TEST(WallsFilter, KnowsTwoArchitecturesAndFitsTheKernel)
{
    // The table test depends on this empty result to notice a foreign architecture.
    EXPECT_TRUE(worker::SyscallFilter(AUDIT_ARCH_I386, kSelf).empty());
    for (std::uint32_t arch : {AUDIT_ARCH_X86_64, AUDIT_ARCH_AARCH64}) {
	std::size_t size = worker::SyscallFilter(arch, kSelf).size();
	// The lower bound catches a program that lost most of its rules; the upper one is the kernel's
	// own limit, beyond which it refuses to install a filter.
	EXPECT_GT(size, 100u);
	EXPECT_LE(size, static_cast<std::size_t>(BPF_MAXINSNS));
    }
}

/* ------------------------------------------------------------------ */
/* The walls in a forked child, on this machine's kernel. */

TEST(Walls, SystemCallsAreRefusedAsTheFilterSays)
{
    ChildEnd end = InChild([] {
	std::string failed = CloseWall();
	// Stops here when the wall is not up, for the calls below would then take effect: execve would
	// replace the child, and fork would leave two processes running the remaining checks.
	if (!failed.empty()) {
	    return failed;
	}
	failed += Fails("open", open("/etc/passwd", O_RDONLY), EPERM);
	failed += Fails("openat", openat(AT_FDCWD, "/etc/passwd", O_RDONLY), EPERM);
	// With a null structure of size 0 the kernel itself would answer EINVAL, so EPERM shows that
	// the filter answered before the call was looked at.
	failed += Fails("openat2", syscall(SYS_openat2, AT_FDCWD, "/etc/passwd", nullptr, 0), EPERM);
	failed += Holds("fopen gives no file", fopen("/etc/passwd", "r") == nullptr);
	char *argv[] = {const_cast<char *>("true"), nullptr};
	failed += Fails("execve", execve("/bin/true", argv, environ), EPERM);
	failed += Fails("socket", socket(AF_UNIX, SOCK_STREAM, 0), EPERM);
	int pair[2];
	failed += Fails("socketpair", socketpair(AF_UNIX, SOCK_STREAM, 0, pair), EPERM);
	failed += Fails("fork", fork(), EPERM);
	// Made as a raw call, so that clone itself is tested whichever call the library's fork uses.
	failed += Fails("clone as fork", syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0), EPERM);
	// ENOSYS rather than EPERM matters here: glibc takes it as a kernel without clone3 and falls
	// back to clone, whose flags the filter can read. The thread started below may depend on that.
	failed += Fails("clone3", syscall(SYS_clone3, nullptr, 0), ENOSYS);
	// Signal 0 only asks whether a signal could be sent, so the parent comes to no harm if the
	// call gets through. Both processes have the same user, so the kernel alone would allow it.
	failed += Fails("kill of the parent", kill(getppid(), 0), EPERM);
	/* Nor by SIGIO: a descriptor's owner and signal are refused. */
	int signalling[2];
	failed += Holds("a pipe to signal through", pipe(signalling) == 0);
	failed += Fails("F_SETOWN", fcntl(signalling[0], F_SETOWN, getppid()), EPERM);
	failed += Fails("F_SETSIG", fcntl(signalling[0], F_SETSIG, SIGKILL), EPERM);
	failed += Holds("F_SETFL", fcntl(signalling[0], F_SETFL, O_NONBLOCK) == 0);
	failed += Holds("F_DUPFD_CLOEXEC", fcntl(signalling[0], F_DUPFD_CLOEXEC, 20) >= 20);
	failed += Fails("prctl", prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0), EPERM);
	struct termios mode;
	failed += Fails("ioctl", ioctl(2, TCGETS, &mode), ENOTTY);
	failed += Fails("mkdir", mkdir("/tmp/walls-test-dir", 0700), EPERM);
	struct stat info;
	// Refused because it names a path. The fstat further down asks about an open descriptor and
	// has to work.
	failed += Fails("stat", stat("/etc/passwd", &info), EPERM);
	struct rlimit more = {RLIM_INFINITY, RLIM_INFINITY};
	failed += Fails("raising RLIMIT_AS", setrlimit(RLIMIT_AS, &more), EPERM);
	/* What the worker needs goes on working. */
	int fds[2];
	failed += Holds("pipe", pipe(fds) == 0 && write(fds[1], "x", 1) == 1);
	failed += Holds("fstat", fstat(fds[0], &info) == 0 && S_ISFIFO(info.st_mode));
	struct rlimit cpu;
	failed += Holds("getrlimit", getrlimit(RLIMIT_CPU, &cpu) == 0);
	// Called with the wall already up, so it works only because the filter lets a process set its
	// own RLIMIT_CPU, while the same call for RLIMIT_AS was refused just above.
	worker::ArmCpuBackstop();
	struct rlimit armed;
	failed += Holds("the CPU backstop moves",
		getrlimit(RLIMIT_CPU, &armed) == 0 && armed.rlim_cur != RLIM_INFINITY);
	// 64 MiB is beyond the size up to which glibc serves requests from its heap, so this shows
	// that mapping new memory still works.
	void *block = std::malloc(64 << 20);
	failed += Holds("a large malloc", block != nullptr);
	std::free(block);
	struct timespec pause = {0, 1000000};
	failed += Holds("nanosleep", nanosleep(&pause, nullptr) == 0);
	/* A thread starts, is walled too, and joins. */
	pthread_t thread;
	void *result = nullptr;
	failed += Holds("a thread starts",
		pthread_create(&thread, nullptr, OpenFromThread, nullptr) == 0
		&& pthread_join(thread, &result) == 0);
	failed += Holds("the thread's open is refused",
		reinterpret_cast<long>(result) == EPERM);
	return failed;
    });
    ExpectHeld(end);
}

// Shared by the test and its early thread. go is read and written under lock, and it holds the
// thread back from its open until the filter is in place.
struct Waiting {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t walled = PTHREAD_COND_INITIALIZER;
    bool go = false;
};

void *
OpenWhenWalled(void *data)
{
    Waiting *waiting = static_cast<Waiting *>(data);
    pthread_mutex_lock(&waiting->lock);
    // The flag is tested in a loop because a wait may wake without a signal, and because go may be
    // set before this thread first takes the lock, in which case it must not wait at all.
    while (!waiting->go) {
	pthread_cond_wait(&waiting->walled, &waiting->lock);
    }
    pthread_mutex_unlock(&waiting->lock);
    return OpenFromThread(nullptr);
}

// A seccomp filter covers only the calling thread unless it is installed for the others as well.
// The thread here exists before CloseWall and opens its file after it, so the open is refused only
// if the filter reached it.
TEST(Walls, ThreadsStartedBeforeTheFilterAreWalledToo)
{
    ChildEnd end = InChild([] {
	Waiting waiting;
	pthread_t thread;
	if (pthread_create(&thread, nullptr, OpenWhenWalled, &waiting) != 0) {
	    return std::string("no thread");
	}
	std::string failed = CloseWall();
	// The thread is released even when CloseWall failed, or the join below would hang. The join
	// also keeps waiting, a local of this function, alive for as long as the thread uses it.
	pthread_mutex_lock(&waiting.lock);
	waiting.go = true;
	pthread_cond_signal(&waiting.walled);
	pthread_mutex_unlock(&waiting.lock);
	void *result = nullptr;
	pthread_join(thread, &result);
	return failed + Holds("the earlier thread's open is refused",
		reinterpret_cast<long>(result) == EPERM);
    });
    ExpectHeld(end);
}

// abort raises SIGABRT with tgkill on its own process, which the filter must let through. If it
// were refused, abort would still end the process, but by another signal, so the test asks for
// SIGABRT exactly. ExpectHeld does not fit, since a normal exit is the failure here.
TEST(Walls, AbortStillEndsTheWorker)
{
    /* Tcl's panic ends in abort, which signals the calling thread. */
    ChildEnd end = InChild([] {
	std::string failed = CloseWall();
	if (failed.empty()) {
	    abort();
	}
	return failed;
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGABRT)
	    << end.status << " " << end.report;
}

#if defined(__x86_64__)
TEST(Walls, AnotherArchitecturesCallKills)
{
    ChildEnd end = InChild([] {
	std::string failed = CloseWall();
	if (failed.empty()) {
	    long result = 20;	/* i386's getpid */
	    // int 0x80 enters the kernel by its i386 door, so the filter sees AUDIT_ARCH_I386 and
	    // should kill the process, which shows as SIGSYS. Should the call return instead, the
	    // child exits normally and the expectation fails.
	    __asm__ volatile("int $0x80" : "+a"(result) : : "memory");
	}
	return failed;
    });
    // Without i386 support in the kernel the instruction itself faults, so SIGSEGV says nothing
    // about the filter.
    if (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGSEGV) {
	GTEST_SKIP() << "this kernel runs no i386 calls";
    }
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGSYS)
	    << end.status << " " << end.report;
}
#endif

/*
 * Each row's child puts up a filter of its own first that makes the kernel
 * look like one that refuses or ignores what the row names (qemu-user
 * refuses seccomp and ignores an address space limit), then raises the
 * walls with and without weaker walls accepted.
 */
struct RefusalRow {
    const char *what;
    int call;			/* The call the fake kernel answers... */
    int resource;		/* ...when it sets this limit (-1: always)... */
    // An errno answer means the kernel does not carry the call out. With errno 0 the caller even
    // sees success, which is how a limit is ignored without a word.
    std::uint32_t answer;	/* ...so. */
    // Text that CloseSyscallWall's reason has to contain, so the test fails if the walls blame
    // something else.
    const char *named;		/* In the reason. */
};

const RefusalRow kRefusalRows[] = {
    {"seccomp refused", SYS_seccomp, -1, SECCOMP_RET_ERRNO | ENOSYS, "(seccomp: "},
    {"no_new_privs refused", SYS_prctl, -1, SECCOMP_RET_ERRNO | EINVAL, "(no_new_privs: "},
    /* "Done", and nothing done. */
    {"the address limit ignored", SYS_prlimit64, RLIMIT_AS, SECCOMP_RET_ERRNO | 0,
     "(RLIMIT_AS not kept)"},
};

TEST(Walls, WhereTheKernelRefusesAWallTheWorkerStopsUnlessWeakerWallsAreAccepted)
{
    for (const RefusalRow &row : kRefusalRows) {
	for (bool accept : {false, true}) {
	    ChildEnd end = InChild([&row, accept] {
		// An unprivileged process may install a filter only after this. It has to come before the
		// fake filter, because one row makes prctl itself fail.
		if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
		    return std::string("no_new_privs for the fake kernel");
		}
		/* Setting a limit is prlimit64(0, resource, new != NULL, old). */
		std::uint32_t resource = static_cast<std::uint32_t>(row.resource);
		// Counting from 0, entry 7 gives the row's answer and entry 8 allows. Another call number
		// jumps from 1 to 8. For RLIMIT_AS, entry 2 does not match, entry 4 sends other resources
		// to 8, and entry 6 sends a null new limit to 8, so reading the limit still works; a real
		// change reaches 7.
		sock_filter fake[] = {
		    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(row.call), 0, 6),
		    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(-1), 4, 0),
		    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
		    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, resource, 0, 3),
		    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
		    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
		    BPF_STMT(BPF_RET | BPF_K, row.answer),
		    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		};
		// Counted from entry 2, a jump of 4 lands on entry 7, so the tests of resource and pointer
		// are passed over.
		if (row.resource == -1) {
		    /* Every call of the row's: straight to its answer. */
		    fake[2] = BPF_JUMP(BPF_JMP | BPF_JA, 4, 0, 0);
		}
		sock_fprog program = {sizeof fake / sizeof fake[0], fake};
		if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
		    return std::string("the fake kernel's filter");
		}
		std::string why;
		// Must succeed in every row, even where RLIMIT_AS is ignored: that shortfall is reported
		// by CloseSyscallWall. The order matters too, as the finished filter refuses to set
		// RLIMIT_AS.
		if (!worker::LimitResources(256ull << 20, &why)) {
		    return "LimitResources: " + why;
		}
		// The same shortfall gives Refused or Weaker depending on accept alone. In both cases why
		// must be filled in, on a single line.
		worker::SyscallWall wall = worker::CloseSyscallWall(accept, &why);
		std::string failed = Holds("the answer",
			wall == (accept ? worker::SyscallWall::Weaker : worker::SyscallWall::Refused));
		failed += Holds(("the reason names it: " + why).c_str(),
			why.find(row.named) != std::string::npos
			&& why.find('\n') == std::string::npos);
		return failed;
	    });
	    EXPECT_TRUE(EndedNormally(end)) << row.what;
	    EXPECT_EQ(end.report, "") << row.what << (accept ? ", accepted" : "");
	}
    }
}

TEST(Walls, ResourceLimitsHold)
{
    ChildEnd end = InChild([] {
	/* A file opened before the limits, to be written after them. */
	char name[] = "/tmp/walls-test-XXXXXX";
	// mkstemp writes the chosen name into the array. Once unlinked, the file lives on only through
	// its descriptor, so nothing is left in /tmp however the child ends.
	int file = mkstemp(name);
	unlink(name);
	std::string why;
	if (!worker::LimitResources(256ull << 20, &why)) {
	    return "LimitResources: " + why;
	}
	std::string failed;
	// 512 MiB is twice the limit, so it cannot fit whatever the process already uses. The 16 MiB
	// request after it shows that the limit leaves room for ordinary work.
	void *big = std::malloc(512u << 20);
	failed += Holds("a malloc past the address limit fails", big == nullptr);
	std::free(big);
	void *small = std::malloc(16u << 20);
	failed += Holds("a malloc within it works", small != nullptr);
	std::free(small);
	int highest = -1;
	int fds[2];
	// Uses up the descriptors on purpose and leaves them open. The checks that follow need no new
	// one, and the pipe for the report was opened before.
	while (pipe(fds) == 0) {
	    highest = fds[1];
	}
	// The loop ended on a pipe that returned -1, and nothing since has touched errno, so the
	// literal -1 stands for that result.
	failed += Fails("pipes past the descriptor limit", -1, EMFILE);
	failed += Holds("descriptors stay below the limit",
		highest >= 0 && highest < static_cast<int>(worker::kMaxDescriptors));
	/* An error, not SIGXFSZ's death. */
	failed += Fails("writing a file", write(file, "x", 1), EFBIG);
	struct rlimit limit;
	getrlimit(RLIMIT_CORE, &limit);
	failed += Holds("no core files", limit.rlim_cur == 0 && limit.rlim_max == 0);
	getrlimit(RLIMIT_CPU, &limit);
	// A range, since the limit counts the processor time the process has used as well. An
	// unlimited value is far above the upper bound and fails too.
	failed += Holds("a processor backstop",
		limit.rlim_cur > worker::kCpuBackstopSeconds / 2
		&& limit.rlim_cur <= worker::kCpuBackstopSeconds + 60);
	// The hard limit is compared, not the soft one: an unprivileged process can raise its soft
	// limit up to the hard limit but no further.
	getrlimit(RLIMIT_AS, &limit);
	failed += Holds("the address limit cannot be raised", limit.rlim_max == 256ull << 20);
	return failed;
    });
    ExpectHeld(end);
}

// A size of 0 asks LimitResources to leave the address space alone. AddressSanitizer reserves far
// more addresses than any useful limit would allow. Both the soft and the hard value must be
// unchanged.
TEST(Walls, NoAddressLimitForTheSanitizerBuild)
{
    ChildEnd end = InChild([] {
	struct rlimit before;
	getrlimit(RLIMIT_AS, &before);
	std::string why;
	if (!worker::LimitResources(0, &why)) {
	    return "LimitResources: " + why;
	}
	struct rlimit after;
	getrlimit(RLIMIT_AS, &after);
	return Holds("the address space is as it was",
		after.rlim_cur == before.rlim_cur && after.rlim_max == before.rlim_max);
    });
    ExpectHeld(end);
}

TEST(Walls, TheEnvironmentIsEmpty)
{
    ChildEnd end = InChild([] {
	// Makes sure there is at least one variable to clear, even if the test program was started
	// with none.
	setenv("WALLS_TEST", "1", 1);
	worker::ClearEnvironment();
	/* An empty list, not NULL: Tcl reads the list when it makes an
	 * interpreter. */
	std::string failed = Holds("no variables", environ != nullptr && environ[0] == nullptr)
		+ Holds("no PATH", getenv("PATH") == nullptr);
	Tcl_Interp *interp = Tcl_CreateInterp();
	failed += Holds("Tcl's env is empty",
		Tcl_Eval(interp, "array size env") == TCL_OK
		&& std::string(Tcl_GetStringResult(interp)) == "0");
	Tcl_DeleteInterp(interp);
	return failed;
    });
    ExpectHeld(end);
}

TEST(Walls, TheWorkingFolderIsEmptyAndGone)
{
    ChildEnd end = InChild([] {
	std::string why;
	if (!worker::EnterEmptyFolder(&why)) {
	    return "EnterEmptyFolder: " + why;
	}
	std::string failed;
	char path[4096];
	// getcwd returns a pointer, so its failure is turned into the -1 that Fails expects. The
	// kernel gives ENOENT for a working folder that has been removed.
	failed += Fails("getcwd", getcwd(path, sizeof path) == nullptr ? -1 : 0, ENOENT);
	// For a removed folder the link reads like "/tmp/x (deleted)", which proves both where the
	// folder was and that it is gone. readlink adds no terminating zero, so the string is built
	// from the returned length, and a failure gives an empty one.
	ssize_t n = readlink("/proc/self/cwd", path, sizeof path - 1);
	std::string cwd(path, n > 0 ? static_cast<std::size_t>(n) : 0);
	const std::string deleted = " (deleted)";
	// The size is tested before compare, which would throw if its start lay past the end of a
	// short string.
	failed += Holds(("the folder was in /tmp: " + cwd).c_str(),
		cwd.rfind("/tmp/", 0) == 0 && cwd.size() > deleted.size()
		&& cwd.compare(cwd.size() - deleted.size(), deleted.size(), deleted) == 0);
	// Cuts "/tmp/x (deleted)" back to "/tmp/x". If cwd is shorter than the suffix, the unsigned
	// length wraps to a huge number and substr returns the whole string, so this does not throw.
	std::string gone = cwd.substr(0, cwd.size() - deleted.size());
	struct stat info;
	failed += Fails("stat of the folder's name", stat(gone.c_str(), &info), ENOENT);
	failed += Fails("making a file in it", open("made", O_CREAT | O_WRONLY, 0600), ENOENT);
	return failed;
    });
    ExpectHeld(end);
}

/* The thread that starts the worker, and the pipe the worker reports on. */
struct Starter {
    int fds[2];
    // Written by the starting thread and read by the test only after joining it, so it needs no
    // lock.
    pid_t child;
};

/*
 * Forks a child that binds itself to this process and then waits for ever;
 * returns 'b' once the child says it is bound ('n' when it is not) and ends
 * the thread, the child's parent thread.
 */
void *
StartBoundChild(void *data)
{
    Starter *starter = static_cast<Starter *>(data);
    // Taken before the fork, because in the child getpid would give the child's own id rather than
    // the one it must bind to.
    pid_t parent = getpid();
    starter->child = fork();
    if (starter->child == 0) {
	std::string why;
	char bound = worker::BindToParent(parent, &why) ? 'b' : 'n';
	ssize_t ignored = write(starter->fds[1], &bound, 1);
	(void) ignored;
	for (;;) {
	    pause();
	}
    }
    char bound = 0;
    // Holds the thread until the child has reported. If the thread ended sooner, the child might
    // not yet be bound and its death would prove nothing. Should the read fail, bound stays 0,
    // which is not 'b'.
    ssize_t ignored = read(starter->fds[0], &bound, 1);
    (void) ignored;
    return reinterpret_cast<void *>(static_cast<long>(bound));
}

TEST(Walls, TheWorkerDiesWhenTheThreadThatStartedItEnds)
{
    ChildEnd end = InChild([] {
	Starter starter;
	pthread_t thread;
	if (pipe(starter.fds) != 0
		|| pthread_create(&thread, nullptr, StartBoundChild, &starter) != 0) {
	    return std::string("no pipe or thread");
	}
	void *bound = nullptr;
	pthread_join(thread, &bound);
	std::string failed = Holds("the worker bound itself",
		reinterpret_cast<long>(bound) == 'b');
	/* The process lives on; only the thread has ended. A child that
	 * lives on is ended after 10 s, and the row fails. */
	int status = 0;
	pid_t waited = 0;
	// WNOHANG gives 0 while the child still lives, so the loop polls every 10 ms and leaves as
	// soon as there is something to reap.
	for (int i = 0; i < 1000 && waited == 0; i++) {
	    waited = waitpid(starter.child, &status, WNOHANG);
	    if (waited == 0) {
		usleep(10000);
	    }
	}
	if (waited == 0) {
	    // SIGTERM, not SIGKILL, so that this clean-up cannot pass for the expected death in the
	    // check below. Ending the child also closes its inherited copy of the report pipe, without
	    // which the outer InChild would go on reading.
	    kill(starter.child, SIGTERM);
	    waited = waitpid(starter.child, &status, 0);
	}
	failed += Holds("the worker was killed when its thread ended",
		waited == starter.child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	return failed;
    });
    ExpectHeld(end);
}

TEST(Walls, AWorkerWhoseParentIsGoneDoesNotStart)
{
    ChildEnd end = InChild([] {
	std::string why;
	// Any id that is not the real parent's will do: the parent is alive, but a mismatch is what a
	// worker sees when its parent died before the binding and it was handed to another process.
	bool bound = worker::BindToParent(getppid() + 100000, &why);
	std::string failed = Holds("refused", !bound);
	failed += Holds(("the reason: " + why).c_str(), why.find("is gone") != std::string::npos);
	failed += Holds("no pid refused", !worker::BindToParent(0, &why));
	return failed;
    });
    ExpectHeld(end);
}

} // namespace
