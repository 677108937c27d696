/*
 * channel_refs.h --
 *
 *	Tcl's count of a channel's references (one per interpreter that lists
 *	it, one per thread standard place, one per Tcl_RegisterChannel without
 *	an interpreter), which closes the channel when it drops to nothing.
 *	The public API changes it only through calls that may close the
 *	channel at once; a caller that must not close it there (its own output
 *	procedure is running) reads and drops a reference of its own here.
 */

#ifndef BRIDGE_SUPPORT_CHANNEL_REFS_H
#define BRIDGE_SUPPORT_CHANNEL_REFS_H

#include <tcl.h>

namespace bridge {

/*
 * Takes one reference to the channel, as Tcl_RegisterChannel(NULL, channel)
 * does, and returns the count with it.
 */
int TakeChannelRef(Tcl_Channel channel);

/* The channel's reference count. */
int ChannelRefCount(Tcl_Channel channel);

/*
 * Drops one reference that the caller took, never closing the channel: only
 * for a reference whose going leaves the channel as it was before it was
 * taken. Any other goes with Tcl_UnregisterChannel(NULL, channel).
 */
void DropChannelRef(Tcl_Channel channel);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_CHANNEL_REFS_H */
