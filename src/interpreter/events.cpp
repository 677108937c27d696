/*
 * events.cpp --
 *
 *	The event loop with a time limit and events posted from other threads.
 */

#include "interpreter/interp_bridge.h"

namespace bridge {

void
ForgetRecordEvents(InterpRecord *)
{
}

} // namespace bridge
