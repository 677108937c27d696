/*
 * channel_table.cpp --
 *
 *	Lookups in an interpreter's channel table. Tcl keys that table by each
 *	channel's own name (the default standard channels by file0, file1,
 *	file2) and stops the process when a second channel is registered under
 *	a key it holds; Tcl_GetChannel cannot be used to look, since it maps
 *	stdin, stdout and stderr to whatever channel is standard. The table is
 *	the interpreter's "tclIO" data.
 */

#include "interpreter/channels.h"

namespace bridge {

/*
 *----------------------------------------------------------------------
 *
 * ChannelNameTaken --
 *
 *	Tells whether the interpreter's channel table already holds the name.
 *	Tcl makes the table, with the standard channels in it, on first need,
 *	so it is made here first when missing.
 *
 * Results:
 *	True when a channel of that name is listed.
 *
 * Side effects:
 *	May make the interpreter's channel table; the interpreter's result
 *	and error state are left as they were.
 *
 *----------------------------------------------------------------------
 */

bool
ChannelNameTaken(Tcl_Interp *interp, const char *name)
{
    Tcl_HashTable *table = static_cast<Tcl_HashTable *>(
	    Tcl_GetAssocData(interp, "tclIO", nullptr));
    if (table == nullptr) {
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
	Tcl_GetChannel(interp, "stdin", nullptr);
	Tcl_RestoreInterpState(interp, state);
	table = static_cast<Tcl_HashTable *>(
		Tcl_GetAssocData(interp, "tclIO", nullptr));
    }
    return table != nullptr && Tcl_FindHashEntry(table, name) != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * ChannelListed --
 *
 *	Tells whether the interpreter lists this very channel under its name.
 *
 * Results:
 *	True when it does; false for a null channel or an interpreter without
 *	a channel table.
 *
 *----------------------------------------------------------------------
 */

bool
ChannelListed(Tcl_Interp *interp, Tcl_Channel channel)
{
    if (channel == nullptr) {
	return false;
    }
    Tcl_HashTable *table = static_cast<Tcl_HashTable *>(
	    Tcl_GetAssocData(interp, "tclIO", nullptr));
    if (table == nullptr) {
	return false;
    }
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, Tcl_GetChannelName(channel));
    return entry != nullptr && Tcl_GetHashValue(entry) == channel;
}

} // namespace bridge
