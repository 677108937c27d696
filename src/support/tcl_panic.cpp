/*
 * tcl_panic.cpp --
 *
 *	The panic procedure the library gives Tcl (see tcl_panic.h).
 */

#include "support/tcl_panic.h"

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bridge {

namespace {

/*
 *----------------------------------------------------------------------
 *
 * BridgePanicProc --
 *
 *	Tcl's panic procedure: formats Tcl's message as Tcl's own procedure
 *	does and writes it to standard error in one line that says the
 *	process is aborted because of it, with what the message means when
 *	it is Tcl's value-size limit.
 *
 * Results:
 *	None; does not return.
 *
 * Side effects:
 *	Aborts the process.
 *
 *----------------------------------------------------------------------
 */

__attribute__((format(printf, 1, 2))) void
BridgePanicProc(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    const char *meaning = std::strstr(message, "max size for a Tcl value")
	    ? " (a script made a value longer than Tcl allows)" : "";
    std::fprintf(stderr, "Tcl panic: %s%s; Tcl cannot go on, so the process"
	    " (the Java VM with it) is aborted\n", message, meaning);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void
InstallPanicProc()
{
    Tcl_SetPanicProc(BridgePanicProc);
}

} // namespace bridge
