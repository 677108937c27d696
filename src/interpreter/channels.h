/*
 * channels.h --
 *
 *	Declarations shared by the output channels' files: the channel type and
 *	its instance data (channels.cpp), the thread's standard channels
 *	(std_channels.cpp), and the lookups in an interpreter's channel table
 *	(channel_table.cpp).
 */

#ifndef BRIDGE_INTERPRETER_CHANNELS_H
#define BRIDGE_INTERPRETER_CHANNELS_H

#include <jni.h>
#include <tcl.h>

#include "support/string_cache.h"
#include "support/text_codec.h"

namespace bridge {

/*
 * RecentPiece --
 *
 *	A short ASCII piece that a channel was given lately, with the Java
 *	string made for it: a line that a script writes again and again, and
 *	the line end after it, are handed to Java without a look-up.
 */

struct RecentPiece {
    jstring string;		/* global reference of the channel's own, or
				 * null while the place is empty */
    unsigned char length;
    char bytes[StringCache::MAX_BYTES];
};

/*
 * OutputChannelData --
 *
 *	The instance data of one output channel, released by its close
 *	procedure. Tcl may move the channel to another thread (a script's
 *	thread::transfer), so nothing in it belongs to one thread: the
 *	procedures take the calling thread's environment from vm.
 */

struct OutputChannelData {
    JavaVM *vm;			/* the JVM; each procedure asks it for the
				 * calling thread's environment */
    jclass wrapperClass;	/* weak global: the class printOutput is
				 * called on */
    jint channelId;		/* Java's number for the channel */
    RecentPiece recent[2];	/* the two pieces used last */
    int lastRecent;		/* index in recent of the latest one */
    Tcl_Channel channel;	/* the channel itself, for its options */
    Utf8Carry cut;		/* start of a character cut at the end of
				 * the previous piece */
    StringCache *strings;	/* Java strings of short ASCII pieces that
				 * the channel is given again and again (a
				 * line end, a repeated line); may be null */
};

/* The channel type "customly" of every output channel of this library. */
extern const Tcl_ChannelType OutputChannelType;

/* True when the channel is one of this library's output channels. */
inline bool
IsOutputChannel(Tcl_Channel channel)
{
    return channel != nullptr && Tcl_GetChannelType(channel) == &OutputChannelType;
}

/*
 * Channel table (channel_table.cpp). ChannelNameTaken tells whether the
 * interpreter lists a channel under that name (making the table first when
 * the interpreter has none yet); ChannelListed whether it lists this very
 * channel under its name.
 */
bool ChannelNameTaken(Tcl_Interp *interp, const char *name);
bool ChannelListed(Tcl_Interp *interp, Tcl_Channel channel);

/*
 * Standard channels (std_channels.cpp), the one place that decides which of
 * the library's channels serve as the thread's standard output and error.
 */

/* TCL_STDOUT for id 2, TCL_STDERR for any other id of 3 or less, else 0. */
int StandardTypeOf(jint channelId);

/*
 * Lists in interp the thread's standard channel of the given type when it
 * is one of ours with that id and name; returns false, having done
 * nothing, otherwise.
 */
bool ShareStandardChannel(Tcl_Interp *interp, int type, jint channelId,
	const char *name);

/*
 * Keeps Tcl from giving the channel that is made next a standard place that
 * a script emptied.
 */
void KeepStandardPlacesEmpty();

/*
 * Makes a new channel of ours the thread's standard channel of the given
 * type and lists it in interp.
 */
void InstallStandardChannel(Tcl_Interp *interp, Tcl_Channel channel, int type);

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_CHANNELS_H */
