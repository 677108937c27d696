/*
 * pre_init.cpp --
 *
 *	The composition of the process's pre-init script from named parts (see
 *	pre_init.h).
 *
 *	Tcl keeps a pointer to the script and reads it at each Tcl_Init, on
 *	any thread, without a lock. So a composition is never changed or freed
 *	once Tcl has it: each addition makes a new one and hands that over, and
 *	the earlier ones stay for the rest of the process (one per part, a few
 *	hundred bytes in all).
 */

#include "support/pre_init.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

/* Tcl's own (tclInt.h): sets the pre-init script, returns the one before. */
extern "C" const char *TclSetPreInitScript(const char *string);

namespace bridge {

namespace {

/*
 * PreInitPart --
 *
 *	One part, in a list in the order added; name and script in one block
 *	after it. Also the record of a composition handed to Tcl (text only).
 */

struct PreInitPart {
    PreInitPart *next;
    const char *name;
    const char *script;
};

std::mutex partsLock;
PreInitPart *firstPart = nullptr;
PreInitPart **lastLink = &firstPart;
/* Every composition handed to Tcl, newest first; never freed. */
PreInitPart *compositions = nullptr;
/* Whether the application's own script was looked for. */
bool adopted = false;

/* A new part holding copies of name and script, or null without memory. */

PreInitPart *
NewPart(const char *name, const char *script)
{
    std::size_t nameLength = std::strlen(name) + 1;
    std::size_t scriptLength = std::strlen(script) + 1;
    char *block = static_cast<char *>(std::malloc(sizeof(PreInitPart)
	    + nameLength + scriptLength));
    if (block == nullptr) {
	return nullptr;
    }
    PreInitPart *part = reinterpret_cast<PreInitPart *>(block);
    char *text = block + sizeof(PreInitPart);
    std::memcpy(text, name, nameLength);
    std::memcpy(text + nameLength, script, scriptLength);
    part->next = nullptr;
    part->name = text;
    part->script = text + nameLength;
    return part;
}

/*
 * Composes the parts into one script, each on lines of its own after a
 * comment naming it, and hands it to Tcl. Returns false, Tcl's script
 * unchanged, without memory. The caller holds the lock.
 */

bool
Publish()
{
    std::size_t length = 0;
    for (PreInitPart *part = firstPart; part != nullptr; part = part->next) {
	length += std::strlen(part->name) + std::strlen(part->script) + 4;
    }
    PreInitPart *made = NewPart("composition", "");
    char *script = static_cast<char *>(std::malloc(length + 1));
    if (made == nullptr || script == nullptr) {
	std::free(made);
	std::free(script);
	return false;
    }
    char *end = script;
    for (PreInitPart *part = firstPart; part != nullptr; part = part->next) {
	end += std::sprintf(end, "# %s\n%s\n", part->name, part->script);
    }
    *end = '\0';
    made->script = script;
    made->next = compositions;
    compositions = made;
    TclSetPreInitScript(script);
    return true;
}

/* Appends a part to the list. The caller holds the lock. */

void
Append(PreInitPart *part)
{
    *lastLink = part;
    lastLink = &part->next;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * AddPreInitPart --
 *
 *	See pre_init.h.
 *
 * Results:
 *	True when the part was added; false when the name is taken or no
 *	memory was left.
 *
 * Side effects:
 *	The process's pre-init script becomes the composition of every part
 *	so far. On the first call, a script that the application had set is
 *	taken in as the part "application".
 *
 *----------------------------------------------------------------------
 */

bool
AddPreInitPart(const char *name, const char *script)
{
    std::lock_guard<std::mutex> held(partsLock);
    if (!adopted) {
	const char *before = TclSetPreInitScript(nullptr);
	TclSetPreInitScript(before);
	PreInitPart *application = (before == nullptr) ? nullptr
		: NewPart("application", before);
	if (before != nullptr && application == nullptr) {
	    return false;
	}
	adopted = true;
	if (application != nullptr) {
	    Append(application);
	}
    }
    for (PreInitPart *part = firstPart; part != nullptr; part = part->next) {
	if (std::strcmp(part->name, name) == 0) {
	    return false;
	}
    }
    PreInitPart *part = NewPart(name, script);
    if (part == nullptr) {
	return false;
    }
    PreInitPart **link = lastLink;
    Append(part);
    if (!Publish()) {
	*link = nullptr;
	lastLink = link;
	std::free(part);
	return false;
    }
    return true;
}

} // namespace bridge
