/*
 * nr_command.cpp --
 *
 *	Reads and sets the non-recursive procedure of a command (see
 *	nr_command.h). Tcl 8.6 keeps it in its command record, which only its
 *	private header describes; this file is the one that includes it.
 */

#include "support/nr_command.h"

#include <tclInt.h>

namespace bridge {

Tcl_ObjCmdProc *
CommandNreProc(Tcl_Command command)
{
    return reinterpret_cast<Command *>(command)->nreProc;
}

void
SetCommandNreProc(Tcl_Command command, Tcl_ObjCmdProc *nreProc)
{
    reinterpret_cast<Command *>(command)->nreProc = nreProc;
}

} // namespace bridge
