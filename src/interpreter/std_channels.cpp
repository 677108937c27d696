/*
 * std_channels.cpp --
 *
 *	The thread's standard output and error as far as this library is
 *	concerned: which of its output channels serve as the thread's standard
 *	channels, what they displaced, and what is put back when the thread's
 *	last interpreter of ours goes. This is the one owner of that state:
 *	Java keeps a handler per standard channel only until the channel's
 *	close procedure reports that the channel is gone.
 *
 *	Tcl's standard channels belong to a thread, not to an interpreter. The
 *	library keeps one channel of ours per standard place and thread, and
 *	every interpreter that redirects lists that same channel, as every
 *	interpreter lists Tcl's own. A script's "close stdout" then behaves as
 *	with Tcl's own channel: the interpreter no longer lists it, and the
 *	channel closes when no interpreter lists it any more, which leaves the
 *	place empty until a channel is set up for it again.
 */

#include "interpreter/channels.h"
#include "support/thread_interps.h"

#include <cstring>

namespace bridge {

namespace {

/*
 * Tcl's own standard output and error of this thread, as they were before a
 * channel of ours displaced them (null while none did). Tcl gave each an
 * extra reference when it made it, which it drops only while finalising the
 * thread and only for the channel that is the standard one then: a displaced
 * default would be left unfreed (its close procedure run, its records kept)
 * at every finalisation, about a kilobyte each time. Closing it ourselves is
 * no way out either, for outside Tcl's thread exit that closes the process's
 * file descriptor 1 or 2.
 */
thread_local Tcl_Channel displacedDefault[2] = {nullptr, nullptr};

/* Whether a channel of ours was made a standard channel of this thread since
 * its Tcl data was last finalised. */
thread_local bool installedOurs[2] = {false, false};

/* Index into displacedDefault of a standard type (TCL_STDOUT or TCL_STDERR). */
int
PlaceOf(int type)
{
    return type == TCL_STDOUT ? 0 : 1;
}

/*
 *----------------------------------------------------------------------
 *
 * RestoreDefaultStandardChannels --
 *
 *	Runs just before the thread's Tcl data is finalised, when no
 *	interpreter of ours is left on it: puts Tcl's own standard channels
 *	back, so that finalising closes and frees them as Tcl means to (keeping
 *	the descriptors open), and drops the thread's reference to the
 *	channels of ours that stood in for them, which closes them. A place
 *	that held no channel of Tcl's before ours (a script had closed it) is
 *	left empty. So the channels of ours close here, where their close may
 *	call Java, and not inside Tcl_FinalizeThread.
 *
 *----------------------------------------------------------------------
 */

void
RestoreDefaultStandardChannels()
{
    const int types[2] = {TCL_STDOUT, TCL_STDERR};
    for (int type : types) {
	int place = PlaceOf(type);
	Tcl_Channel original = displacedDefault[place];
	if (original == nullptr && !installedOurs[place]) {
	    continue;
	}
	displacedDefault[place] = nullptr;
	installedOurs[place] = false;
	Tcl_Channel current = Tcl_GetStdChannel(type);
	if (original != nullptr || IsOutputChannel(current)) {
	    Tcl_SetStdChannel(original, type);
	}
	if (IsOutputChannel(current)) {
	    Tcl_UnregisterChannel(nullptr, current);
	}
    }
}

/*
 * NoteDisplaced --
 *
 *	Remembers Tcl's own standard channel of the given type when a channel
 *	of ours displaces it for the first time on this thread.
 */

void
NoteDisplaced(Tcl_Channel displaced, int type)
{
    if (displaced == nullptr || displacedDefault[PlaceOf(type)] != nullptr
	    || IsOutputChannel(displaced)) {
	return;
    }
    displacedDefault[PlaceOf(type)] = displaced;
}

/*
 *----------------------------------------------------------------------
 *
 * UnlistFormerStandard --
 *
 *	Unregisters from interp the channels that were the thread's standard
 *	channel of the given type before channel: Tcl's own, and one of ours
 *	that channel displaced. Tcl caches, per thread, which channel "puts"
 *	without a channel argument last resolved in an interpreter, and only a
 *	change to that channel's registration invalidates the cache: without
 *	this, an interpreter that wrote to its standard output before would go
 *	on writing to the former one. Neither closes: the thread still holds
 *	them. A channel that a script opened and Tcl made standard stays
 *	listed; it is the script's.
 *
 *----------------------------------------------------------------------
 */

void
UnlistFormerStandard(Tcl_Interp *interp, Tcl_Channel channel,
	Tcl_Channel displaced, int type)
{
    Tcl_Channel original = displacedDefault[PlaceOf(type)];
    if (original != channel && ChannelListed(interp, original)) {
	Tcl_UnregisterChannel(interp, original);
    }
    if (displaced != channel && displaced != original
	    && IsOutputChannel(displaced) && ChannelListed(interp, displaced)) {
	Tcl_UnregisterChannel(interp, displaced);
    }
}

} // namespace

int
StandardTypeOf(jint channelId)
{
    if (channelId > 3) {
	return 0;
    }
    return channelId == 2 ? TCL_STDOUT : TCL_STDERR;
}

/*
 *----------------------------------------------------------------------
 *
 * ShareStandardChannel --
 *
 *	Lists the thread's standard channel of the given type in interp when it
 *	is one of ours set up with the same id and name: a redirection in a
 *	second interpreter, or again after a script closed the channel in
 *	this one, uses the channel that the thread has.
 *
 * Results:
 *	True when the channel is now listed in interp; false, with nothing
 *	changed, when the thread's standard channel is not such a channel.
 *
 * Side effects:
 *	Former standard channels of that type are no longer listed in interp.
 *
 *----------------------------------------------------------------------
 */

bool
ShareStandardChannel(Tcl_Interp *interp, int type, jint channelId,
	const char *name)
{
    Tcl_Channel current = Tcl_GetStdChannel(type);
    if (!IsOutputChannel(current)) {
	return false;
    }
    const OutputChannelData *data = static_cast<const OutputChannelData *>(
	    Tcl_GetChannelInstanceData(current));
    if (data->channelId != channelId
	    || std::strcmp(Tcl_GetChannelName(current), name) != 0) {
	return false;
    }
    Tcl_RegisterChannel(interp, current);
    UnlistFormerStandard(interp, current, nullptr, type);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * KeepStandardPlacesEmpty --
 *
 *	Runs before a channel of ours is made. Tcl_CreateChannel gives a new
 *	channel the first standard place that a script emptied (its "close
 *	stdout"), renames the channel after it and registers it with the
 *	thread for it. A channel of ours takes only the place that it is set
 *	up for, if any, under the name it is given: this marks every empty
 *	place as one that Tcl leaves empty.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Tcl gives no later channel such a place either (a script's "open"
 *	after its "close stdout"); a channel set up for it takes it.
 *
 *----------------------------------------------------------------------
 */

void
KeepStandardPlacesEmpty()
{
    const int types[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    for (int type : types) {
	if (Tcl_GetStdChannel(type) == nullptr) {
	    Tcl_SetStdChannel(nullptr, type);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * InstallStandardChannel --
 *
 *	Makes a new channel of ours the thread's standard channel of the given
 *	type and registers it in interp.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The channel is also registered with the thread, so that it lives on
 *	after interp; the channel it displaces is neither closed nor
 *	unregistered from the thread (Tcl's own is put back when the thread's
 *	last interpreter is deleted, RestoreDefaultStandardChannels).
 *
 *----------------------------------------------------------------------
 */

void
InstallStandardChannel(Tcl_Interp *interp, Tcl_Channel channel, int type)
{
    Tcl_Channel displaced = Tcl_GetStdChannel(type);
    NoteDisplaced(displaced, type);
    installedOurs[PlaceOf(type)] = true;
    AtThreadFinalize(RestoreDefaultStandardChannels);
    Tcl_SetStdChannel(channel, type);
    Tcl_RegisterChannel(nullptr, channel);
    Tcl_RegisterChannel(interp, channel);
    UnlistFormerStandard(interp, channel, displaced, type);
}

} // namespace bridge
