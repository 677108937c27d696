/*
 * command_count.cpp --
 *
 *	Reads an interpreter's command count (see command_count.h). Tcl 8.6
 *	keeps it in its interpreter record, which only its private header
 *	describes; "info cmdcount" is the one public reader, and evaluating it
 *	in an interpreter that is running a script would replace the result of
 *	the command that has just run there.
 */

#include "support/command_count.h"

#include <tclInt.h>

namespace bridge {

int
InterpCommandCount(Tcl_Interp *interp)
{
    return reinterpret_cast<Interp *>(interp)->cmdCount;
}

} // namespace bridge
