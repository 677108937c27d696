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

#include <list>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

/* Tcl's own (tclInt.h): sets the pre-init script, returns the one before. */
extern "C" const char *TclSetPreInitScript(const char *string);

namespace bridge {

namespace {

struct PreInitParts {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> parts;
    std::list<std::string> compositions;	/* every one handed to Tcl */
    bool adopted = false;	/* the application's own script was looked
				 * for */
};

/* Made on first use, so that parts can be added from static initialisers
 * of any file. */
PreInitParts &
Registry()
{
    static PreInitParts *registry = new PreInitParts();
    return *registry;
}

/*
 * Composes the parts into one script, each part on lines of its own after a
 * comment naming it, and hands it to Tcl. The caller holds the lock.
 */

void
Publish(PreInitParts &registry)
{
    std::string script;
    for (const auto &part : registry.parts) {
	script += "# ";
	script += part.first;
	script += "\n";
	script += part.second;
	script += "\n";
    }
    registry.compositions.push_back(std::move(script));
    TclSetPreInitScript(registry.compositions.back().c_str());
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
    PreInitParts &registry = Registry();
    std::lock_guard<std::mutex> held(registry.lock);
    try {
	if (!registry.adopted) {
	    registry.adopted = true;
	    const char *before = TclSetPreInitScript(nullptr);
	    TclSetPreInitScript(before);
	    if (before != nullptr) {
		registry.parts.emplace_back("application", before);
	    }
	}
	for (const auto &part : registry.parts) {
	    if (part.first == name) {
		return false;
	    }
	}
	registry.parts.emplace_back(name, script);
	try {
	    Publish(registry);
	} catch (const std::bad_alloc &) {
	    registry.parts.pop_back();
	    return false;
	}
    } catch (const std::bad_alloc &) {
	return false;
    }
    return true;
}

} // namespace bridge
