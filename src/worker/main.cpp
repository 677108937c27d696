/*
 * main.cpp --
 *
 *	The sandbox's worker: a process that runs one sandbox's scripts for a
 *	host, which started it, over the frames of protocol.h on its standard
 *	input and output.
 *
 *	    mirn_tcl_sandbox_worker --parent-pid N --library DIR
 *		    --memory-limit BYTES --locale L
 *		    [--accept-weaker-walls] [--no-address-limit]
 *
 *	The start, in this order: the walls that need nothing of Tcl; the
 *	protocol's descriptors moved off 0 and 1, which then read and write
 *	nothing; Tcl and the sandbox on a thread of a large stack, with all
 *	that Tcl reads lazily loaded; the filter of system calls; READY. Then
 *	the main thread reads the host's frames, and the interpreter's thread
 *	serves them.
 *
 *	Exit status: 0 when the host closed the worker's input, 1 when Tcl or
 *	the sandbox could not be set up, 2 on a bad command line or walls
 *	that could not be raised (walls.h), 3 on a protocol error.
 */

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <condition_variable>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include <tcl.h>

#include "worker/host_link.h"
#include "worker/protocol.h"
#include "worker/sandbox.h"
#include "worker/walls.h"

using namespace worker;

namespace {

const char PROGRAM[] = "mirn_tcl_sandbox_worker";

/* The memory limit when none is given, as the host's default. */
const unsigned long long DEFAULT_MEMORY_LIMIT = 256ull << 20;

struct Settings {
    long parentPid = 0;
    unsigned long long memoryLimit = DEFAULT_MEMORY_LIMIT;
    bool addressLimit = true;
    bool acceptWeakerWalls = false;
    SandboxSettings sandbox;
};

/*
 * Ends the worker with one line on standard error. _exit: the interpreter's
 * thread may be running, and nothing of the process needs an orderly end.
 */

[[noreturn]] void
Fail(int status, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    std::fflush(stderr);
    _exit(status);
}

/* Reads a whole number of the command line; ends the worker unless it is one. */

unsigned long long
Number(const char *option, const char *text)
{
    char *end;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
	Fail(2, std::string(option) + " needs a whole number, not \"" + text + "\"");
    }
    return value;
}

Settings
ParseArguments(int argc, char **argv)
{
    Settings settings;
    settings.sandbox.locale = "en";
    for (int i = 1; i < argc; i++) {
	std::string option = argv[i];
	bool hasValue = i + 1 < argc;
	if (option == "--accept-weaker-walls") {
	    settings.acceptWeakerWalls = true;
	} else if (option == "--no-address-limit") {
	    settings.addressLimit = false;
	} else if (option == "--parent-pid" && hasValue) {
	    settings.parentPid = static_cast<long>(Number(argv[i], argv[i + 1]));
	    i++;
	} else if (option == "--memory-limit" && hasValue) {
	    settings.memoryLimit = Number(argv[i], argv[i + 1]);
	    i++;
	} else if (option == "--library" && hasValue) {
	    settings.sandbox.library = argv[++i];
	} else if (option == "--locale" && hasValue) {
	    settings.sandbox.locale = argv[++i];
	} else {
	    Fail(2, "unknown option or missing value: " + option + " (usage: "
		    + PROGRAM + " --parent-pid N --library DIR --memory-limit BYTES"
		    " --locale L [--accept-weaker-walls] [--no-address-limit])");
	}
    }
    if (settings.sandbox.library.empty()) {
	Fail(2, "--library DIR (Tcl's script library) is missing");
    }
    /*
     * Whole names: the working folder is gone before Tcl starts, and msgcat
     * names its files by their normalised path, as the clock's helper is
     * served them (preload.h).
     */
    char *real = realpath(settings.sandbox.library.c_str(), nullptr);
    if (real == nullptr) {
	Fail(2, "--library " + settings.sandbox.library + ": " + std::strerror(errno));
    }
    settings.sandbox.library = real;
    std::free(real);
    /*
     * The program's own name, whole: under qemu-user /proc/self/exe names
     * the file as qemu was given it, perhaps relative to this folder.
     */
    real = realpath("/proc/self/exe", nullptr);
    if (real != nullptr) {
	settings.sandbox.program = real;
	std::free(real);
    }
    return settings;
}

/*
 * WorkerPanic --
 *
 *	Tcl's panic procedure: the host hears of it in a PANIC frame, and
 *	standard error keeps the text too; then the worker aborts.
 */

void
WorkerPanic(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    SendPanic(message);
    std::fprintf(stderr, "%s: Tcl panicked: %s\n", PROGRAM, message);
    std::fflush(stderr);
    std::abort();
}

/*
 * Moves the protocol off descriptors 0 and 1, which then hold /dev/null,
 * so that nothing that writes to standard output (Tcl's default channels,
 * a library's message) can get into a frame.
 */

void
MoveDescriptors()
{
    int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (in < 0 || out < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) {
	Fail(2, std::string("cannot move the protocol's descriptors: ")
		+ std::strerror(errno));
    }
    close(null);
    if (!OpenHostLink(in, out)) {
	Fail(2, std::string("cannot make the reader's pipe: ") + std::strerror(errno));
    }
}

/*
 * The interpreter's stack: an eighth of the memory limit, between 8 and
 * 64 MB. Its reserve counts against the address space limit; deep nesting
 * that Tcl's recursion limit does not see (the parser's, a regexp's)
 * fails later on a larger stack, and kills only the worker when it does.
 */

std::size_t
InterpreterStack(const Settings &settings)
{
    unsigned long long size = settings.addressLimit ? settings.memoryLimit / 8
	    : 64ull << 20;
    if (size < (8ull << 20)) {
	size = 8ull << 20;
    }
    if (size > (64ull << 20)) {
	size = 64ull << 20;
    }
    return static_cast<std::size_t>(size);
}

/* The set-up's outcome, handed from the interpreter's thread to main. */
std::mutex setUpLock;
std::condition_variable setUpDone;
bool setUpOver = false;
std::string setUpError;

void *
InterpreterThread(void *data)
{
    const SandboxSettings *settings = static_cast<const SandboxSettings *>(data);
    std::string error;
    bool ok = SetUpSandbox(*settings, &error);
    {
	std::lock_guard<std::mutex> hold(setUpLock);
	setUpOver = true;
	setUpError = ok ? "" : (error.empty() ? "unknown error" : error);
	setUpDone.notify_one();
    }
    if (!ok) {
	return nullptr;
    }
    ServeHost();
}

} // namespace

int
main(int argc, char **argv)
{
    Tcl_SetPanicProc(WorkerPanic);
    Settings settings = ParseArguments(argc, argv);

    std::string why;
    if (!BindToParent(static_cast<pid_t>(settings.parentPid), &why)
	    || !LimitResources(settings.addressLimit ? settings.memoryLimit : 0, &why)) {
	Fail(2, why);
    }
    ClearEnvironment();
    if (!EnterEmptyFolder(&why)) {
	Fail(2, why);
    }
    MoveDescriptors();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, InterpreterStack(settings));
    pthread_t interpreter;
    if (pthread_create(&interpreter, &attributes, InterpreterThread,
	    &settings.sandbox) != 0) {
	Fail(1, "cannot start the interpreter's thread");
    }
    pthread_attr_destroy(&attributes);
    {
	std::unique_lock<std::mutex> hold(setUpLock);
	setUpDone.wait(hold, [] { return setUpOver; });
	if (!setUpError.empty()) {
	    Fail(1, "cannot set up the sandbox: " + setUpError);
	}
    }

    SyscallWall wall = CloseSyscallWall(settings.acceptWeakerWalls, &why);
    if (wall == SyscallWall::Refused) {
	Fail(2, why);
    }
    PayloadWriter ready(FRAME_READY);
    ready.u32(PROTOCOL_VERSION).u8(wall == SyscallWall::Complete ? 1 : 0)
	    .str(TclPatchLevel());
    SendFrame(ready);
    RunReader();
}
