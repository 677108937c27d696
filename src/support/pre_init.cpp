/*
 * pre_init.cpp --
 *
 *	Composes the process-wide script of Tcl_Init from its parts (see
 *	pre_init.h).
 */

#include "support/pre_init.h"

#include <tcl.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

/*
 * Tcl's internal setter of the script Tcl_Init evaluates first. It is no part
 * of Tcl's public headers, but an embedder that brings its own script library
 * is what it is for; it returns the script it replaces.
 */
extern "C" char *TclSetPreInitScript(char *string);

namespace bridge {

namespace {

std::mutex partsLock;
/* Guarded by partsLock. */
std::string parts[static_cast<int>(PreInitPart::COUNT)];
/*
 * Every script that Tcl was given, the one in force last. Tcl keeps only the
 * pointer, and an interpreter being initialised on another thread may be
 * reading an earlier one, so none is released; each part is set once or a
 * few times per process.
 */
std::vector<std::unique_ptr<std::string>> given;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SetPreInitPart --
 *
 *	Replaces one part of the pre-init script and gives Tcl the parts
 *	composed in their order, each on lines of its own.
 *
 * Results:
 *	True, or false when no memory was left (nothing changed then).
 *
 * Side effects:
 *	Calls TclSetPreInitScript; keeps the composed script for the life of
 *	the process.
 *
 *----------------------------------------------------------------------
 */

bool
SetPreInitPart(PreInitPart part, const char *script)
{
    std::lock_guard<std::mutex> hold(partsLock);
    std::unique_ptr<std::string> composed(new (std::nothrow) std::string());
    if (composed == nullptr) {
	return false;
    }
    parts[static_cast<int>(part)] = script != nullptr ? script : "";
    for (const std::string &p : parts) {
	if (!p.empty()) {
	    composed->append(p).append("\n");
	}
    }
    given.push_back(std::move(composed));
    const std::string &last = *given.back();
    TclSetPreInitScript(last.empty() ? nullptr : const_cast<char *>(last.c_str()));
    return true;
}

} // namespace bridge
