/*
 * stack_guard.cpp --
 *
 *	Recursion limits that the thread's stack holds, for the library's
 *	interpreters and the children their scripts make, and the stack check
 *	of an evaluation (see stack_guard.h).
 *
 *	Tcl counts nested evaluations per interpreter and stops them at the
 *	interpreter's recursion limit, but does not look at the C stack. Its
 *	default limit of 1000 is more than a JVM thread's 1 MB holds for some
 *	kinds of nesting, and a script may raise it with "interp
 *	recursionlimit". The library keeps the limit at what the stack holds:
 *	a new interpreter gets at most that, an evaluation from Java lowers it
 *	for its own time to what is left below the caller, and the "interp"
 *	command of every interpreter in the tree (and the command of every
 *	child) is wrapped so that a script cannot raise it past that.
 *
 *	The wrapper replaces the command's procedure in place (Tcl_SetCommandInfo)
 *	rather than renaming the command, so there is no unguarded original for
 *	a script to find; renaming the command moves the guard with it.
 */

#include "interpreter/stack_guard.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "support/nr_command.h"
#include "support/stack_room.h"

namespace bridge {

namespace {

/*
 * GuardedCommand --
 *
 *	The client data of a wrapped "interp" command or child command: the
 *	command's own procedures, and for a child command its child.
 */

struct GuardedCommand {
    Tcl_ObjCmdProc *proc;
    Tcl_ObjCmdProc *nreProc;	/* the command's non-recursive half, or
				 * null when it has none */
    ClientData clientData;
    Tcl_CmdDeleteProc *deleteProc;
    ClientData deleteData;
    Tcl_Interp *child;		/* null for an "interp" command */
};

int GuardedCommandProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int GuardedCommandNRProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);

/*
 * GuardedDeleteProc --
 *
 *	Runs the wrapped command's own delete procedure and releases the
 *	wrapper's data.
 */

void
GuardedDeleteProc(ClientData clientData)
{
    GuardedCommand *guard = static_cast<GuardedCommand *>(clientData);
    if (guard->deleteProc != nullptr) {
	guard->deleteProc(guard->deleteData);
    }
    ckfree(guard);
}

/*
 * GuardCommand --
 *
 *	Wraps the named command of interp, unless it is wrapped already or
 *	missing; child is the interpreter a child command stands for, or null
 *	for "interp". The wrapper is non-recursive, as the command it wraps
 *	is. Changes nothing else.
 */

void
GuardCommand(Tcl_Interp *interp, const char *name, Tcl_Interp *child)
{
    Tcl_CmdInfo info;
    Tcl_Command command = Tcl_FindCommand(interp, name, nullptr,
	    TCL_GLOBAL_ONLY);
    if (command == nullptr || !Tcl_GetCommandInfoFromToken(command, &info)
	    || !info.isNativeObjectProc || info.objProc == GuardedCommandProc) {
	return;
    }
    GuardedCommand *guard = static_cast<GuardedCommand *>(
	    attemptckalloc(sizeof(GuardedCommand)));
    if (guard == nullptr) {
	return;
    }
    guard->proc = info.objProc;
    guard->nreProc = CommandNreProc(command);
    guard->clientData = info.objClientData;
    guard->deleteProc = info.deleteProc;
    guard->deleteData = info.deleteData;
    guard->child = child;
    info.objProc = GuardedCommandProc;
    info.objClientData = guard;
    info.deleteProc = GuardedDeleteProc;
    info.deleteData = guard;
    Tcl_SetCommandInfoFromToken(command, &info);
    SetCommandNreProc(command, GuardedCommandNRProc);
}

/*
 * ClampLimit --
 *
 *	Lowers target's recursion limit to what the rest of the calling
 *	thread's stack holds, when it is higher, and makes that the result of
 *	interp (the command that set it reports the limit in force).
 */

void
ClampLimit(Tcl_Interp *interp, Tcl_Interp *target)
{
    int fit = LevelsThatFit(StackRoom(), INT_MAX);
    if (Tcl_SetRecursionLimit(target, 0) > fit) {
	Tcl_SetRecursionLimit(target, fit);
	Tcl_SetObjResult(interp, Tcl_NewIntObj(fit));
    }
}

/*
 * GuardChild --
 *
 *	Guards a child just made by "interp create", whose path relative to
 *	interp is the interpreter's result: the child's own "interp" command,
 *	and the child's command in its parent.
 */

void
GuardChild(Tcl_Interp *interp)
{
    Tcl_Obj *path = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(path);
    Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetString(path));
    int length = 0;
    Tcl_Obj *name = nullptr;
    if (child != nullptr
	    && Tcl_ListObjLength(nullptr, path, &length) == TCL_OK
	    && length > 0
	    && Tcl_ListObjIndex(nullptr, path, length - 1, &name) == TCL_OK) {
	GuardCommand(child, "::interp", nullptr);
	Tcl_Interp *parent = Tcl_GetParent(child);
	if (parent != nullptr) {
	    Tcl_Obj *qualified = Tcl_NewStringObj("::", 2);
	    Tcl_IncrRefCount(qualified);
	    Tcl_AppendObjToObj(qualified, name);
	    GuardCommand(parent, Tcl_GetString(qualified), child);
	    Tcl_DecrRefCount(qualified);
	}
    }
    Tcl_DecrRefCount(path);
}

/*
 * IsAbbreviation --
 *
 *	Returns whether word is a prefix of full at least min characters long,
 *	as Tcl accepts subcommand names.
 */

bool
IsAbbreviation(const char *word, const char *full, std::size_t min)
{
    std::size_t length = std::strlen(word);
    return length >= min && std::strncmp(word, full, length) == 0;
}

/*
 * The callback that follows a wrapped "recursionlimit" on Tcl's trampoline:
 * clamps the limit of the child data[0] or, when that is null, of the child
 * of interp whose path is data[1] (a reference the callback releases).
 * Returns the command's code.
 */

int
ClampAfter(ClientData data[], Tcl_Interp *interp, int code)
{
    Tcl_Interp *target = static_cast<Tcl_Interp *>(data[0]);
    Tcl_Obj *path = static_cast<Tcl_Obj *>(data[1]);
    if (code == TCL_OK && target == nullptr) {
	target = Tcl_GetChild(interp, Tcl_GetString(path));
    }
    if (code == TCL_OK && target != nullptr) {
	ClampLimit(interp, target);
    }
    if (path != nullptr) {
	Tcl_DecrRefCount(path);
    }
    return code;
}

/*
 * The callback that follows a wrapped "interp create": guards the child it
 * made. Returns the command's code.
 */

int
GuardAfterCreate(ClientData[], Tcl_Interp *interp, int code)
{
    if (code == TCL_OK) {
	GuardChild(interp);
    }
    return code;
}

/*
 * GuardedCommandNRProc --
 *
 *	The wrapped "interp" or child command, non-recursive as Tcl's own
 *	are (a coroutine may yield through "interp invokehidden {} yield"):
 *	queues what follows the command, clamping a recursion limit it sets
 *	("interp recursionlimit path N", "child recursionlimit N") or guarding
 *	a child it creates ("interp create"), and hands on to the command's
 *	own procedure. Returns the command's code.
 */

int
GuardedCommandNRProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    /* The command may be deleted while it runs: nothing is read after. */
    GuardedCommand guard = *static_cast<GuardedCommand *>(clientData);
    if (objc >= 2) {
	const char *subcommand = Tcl_GetString(objv[1]);
	if (IsAbbreviation(subcommand, "recursionlimit", 1)) {
	    if (guard.child != nullptr && objc == 3) {
		Tcl_NRAddCallback(interp, ClampAfter, guard.child, nullptr,
			nullptr, nullptr);
	    } else if (guard.child == nullptr && objc == 4) {
		Tcl_IncrRefCount(objv[2]);
		Tcl_NRAddCallback(interp, ClampAfter, nullptr, objv[2],
			nullptr, nullptr);
	    }
	} else if (guard.child == nullptr
		&& IsAbbreviation(subcommand, "create", 2)) {
	    Tcl_NRAddCallback(interp, GuardAfterCreate, nullptr, nullptr,
		    nullptr, nullptr);
	}
    }
    Tcl_ObjCmdProc *proc = (guard.nreProc != nullptr) ? guard.nreProc
	    : guard.proc;
    return proc(guard.clientData, interp, objc, objv);
}

/* The wrapped command called from C: runs it on a trampoline of its own. */

int
GuardedCommandProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, GuardedCommandNRProc, clientData, objc,
	    objv);
}

} // namespace

/*
 * FitRecursionLimit --
 *
 *	See stack_guard.h.
 */

void
FitRecursionLimit(Tcl_Interp *interp)
{
    Tcl_SetRecursionLimit(interp,
	    LevelsThatFit(StackRoom(), DEFAULT_RECURSION_LIMIT));
    GuardCommand(interp, "::interp", nullptr);
}

/*
 * EvalStackScope --
 *
 *	See stack_guard.h. The parse of the script itself comes first, as
 *	deep as the script nests; the levels of evaluation get what is left.
 */

EvalStackScope::EvalStackScope(Tcl_Interp *interp, const char *script,
	std::size_t length, const std::size_t *knownDepth)
    : interp_(interp), room_(StackRoom())
{
    /*
     * A script with few brackets is taken at their count, which costs the
     * levels of evaluation little; others are scanned. Either is an upper
     * bound of the parser's depth, whatever the room, so a depth found
     * before holds again.
     */
    depth_ = (knownDepth != nullptr) ? *knownDepth
	    : StackNestingBound(script, length, NestingStart::SCRIPT,
		    room_ / PARSE_LEVEL_BYTES / 16);
    if (depth_ == static_cast<std::size_t>(-1)
	    || depth_ > room_ / PARSE_LEVEL_BYTES) {
	return;
    }
    fits_ = true;
    int limit = Tcl_SetRecursionLimit(interp, 0);
    int fit = LevelsThatFit(room_ - depth_ * PARSE_LEVEL_BYTES, INT_MAX);
    if (fit < limit) {
	saved_ = limit;
	lowered_ = fit;
	Tcl_SetRecursionLimit(interp, fit);
    }
}

EvalStackScope::~EvalStackScope()
{
    if (saved_ != 0 && Tcl_SetRecursionLimit(interp_, 0) == lowered_) {
	Tcl_SetRecursionLimit(interp_, saved_);
    }
}

/*
 * EvalStackScope::refuse --
 *
 *	See stack_guard.h.
 */

int
EvalStackScope::refuse()
{
    char message[200];
    if (depth_ == static_cast<std::size_t>(-1)) {
	std::snprintf(message, sizeof(message),
		"no memory to measure how deep the script nests");
    } else {
	std::snprintf(message, sizeof(message),
		"script nests %zu levels deep; the rest of this thread's stack"
		" holds about %zu", depth_, room_ / PARSE_LEVEL_BYTES);
    }
    Tcl_ResetResult(interp_);
    Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
    Tcl_SetErrorCode(interp_, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

} // namespace bridge
