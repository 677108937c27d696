/*
 * text.cpp --
 *
 *	The conversions of text.h, through Tcl's utf-8 encoding, which is
 *	built into Tcl (no file is read for it).
 */

#include "worker/text.h"

namespace worker {

namespace {

Tcl_Encoding
Utf8()
{
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

/* Whether the bytes are ASCII without a zero byte: the same in both forms. */

bool
IsPlain(const char *bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++) {
	unsigned char c = static_cast<unsigned char>(bytes[i]);
	if (c == 0 || c >= 0x80) {
	    return false;
	}
    }
    return true;
}

} // namespace

/*
 * NewTextObj --
 *
 *	See text.h.
 */

Tcl_Obj *
NewTextObj(const char *utf8, std::size_t size)
{
    int length = static_cast<int>(size);
    if (IsPlain(utf8, size)) {
	return Tcl_NewStringObj(utf8, length);
    }
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(Utf8(), utf8, length, &converted);
    Tcl_Obj *value = Tcl_NewStringObj(Tcl_DStringValue(&converted),
	    Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return value;
}

/*
 * TextOf --
 *
 *	See text.h.
 */

std::string
TextOf(const char *tclString, int length)
{
    if (IsPlain(tclString, static_cast<std::size_t>(length))) {
	return std::string(tclString, static_cast<std::size_t>(length));
    }
    Tcl_DString converted;
    Tcl_UtfToExternalDString(Utf8(), tclString, length, &converted);
    std::string text(Tcl_DStringValue(&converted),
	    static_cast<std::size_t>(Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    return text;
}

/*
 * AppendText --
 *
 *	See text.h.
 */

void
AppendText(PayloadWriter &frame, Tcl_Obj *value)
{
    int length;
    const char *bytes = Tcl_GetStringFromObj(value, &length);
    if (IsPlain(bytes, static_cast<std::size_t>(length))) {
	frame.str(bytes, static_cast<std::size_t>(length));
	return;
    }
    frame.str(TextOf(bytes, length));
}

} // namespace worker
