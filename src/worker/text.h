/*
 * text.h --
 *
 *	Text between the protocol's standard UTF-8 and Tcl's own form, in
 *	which U+0000 is C0 80 and a character outside the BMP is a surrogate
 *	pair of three bytes each. Tcl's utf-8 encoding converts both ways;
 *	text of ASCII alone is the same in both and is not converted.
 */

#ifndef BRIDGE_WORKER_TEXT_H
#define BRIDGE_WORKER_TEXT_H

#include <string>

#include <tcl.h>

#include "worker/protocol.h"

namespace worker {

/*
 * Returns a new Tcl value (reference count 0) holding the UTF-8 text.
 */
Tcl_Obj *NewTextObj(const char *utf8, std::size_t length);

inline Tcl_Obj *
NewTextObj(Bytes utf8)
{
    return NewTextObj(utf8.data, utf8.size);
}

/*
 * Appends the value's text to the frame as a str field of standard UTF-8.
 */
void AppendText(PayloadWriter &frame, Tcl_Obj *value);

/*
 * The UTF-8 text of a C string in Tcl's form.
 */
std::string TextOf(const char *tclString, int length);

} // namespace worker

#endif /* BRIDGE_WORKER_TEXT_H */
