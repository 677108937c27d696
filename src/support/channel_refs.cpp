/*
 * channel_refs.cpp --
 *
 *	A channel's reference count (see channel_refs.h), which Tcl keeps in
 *	the channel's state record that only its private headers describe.
 */

#include "support/channel_refs.h"

#include <tclInt.h>
#include <tclIO.h>

namespace bridge {

int
TakeChannelRef(Tcl_Channel channel)
{
    return ++reinterpret_cast<Channel *>(channel)->state->refCount;
}

int
ChannelRefCount(Tcl_Channel channel)
{
    return reinterpret_cast<Channel *>(channel)->state->refCount;
}

void
DropChannelRef(Tcl_Channel channel)
{
    reinterpret_cast<Channel *>(channel)->state->refCount--;
}

} // namespace bridge
