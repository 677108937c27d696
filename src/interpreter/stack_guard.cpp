/*
 * stack_guard.cpp --
 *
 *	The stack checks of the library's interpreters and of the children
 *	their scripts make (see stack_guard.h).
 *
 *	Tcl counts nested evaluations per interpreter and stops them at the
 *	interpreter's recursion limit, but never looks at the C stack, which
 *	is the thread's, shared by every interpreter on it. Procedure calls,
 *	eval and uplevel take no C stack in Tcl 8.6; what does is parsing and
 *	compiling nested text, and the commands that evaluate from C (interp
 *	eval, a child's eval, traces, lsort -command). So:
 *
 *	- A new interpreter (and a new child) starts with Tcl's limit of 1000,
 *	  or what the thread's stack holds when that is less; an evaluation
 *	  from Java lowers a limit of at most 1000 for its time in the same
 *	  way. A limit a script sets stays what it set.
 *	- The commands that recurse in C or take text made at run time check
 *	  the room left on the thread before they run (the routes below), and
 *	  fail with the error code TCL LIMIT STACK when their text nests deeper
 *	  than the room holds, or when little room is left at all.
 *
 *	The checks replace the commands' procedures in place, so a renamed
 *	command keeps its check and no unchecked original is left for a
 *	script to find; a command that Tcl runs without recursing in C stays
 *	so (support/nr_command.h), and one that Tcl compiles inline is still
 *	compiled (its check then runs only where it is invoked).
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
 * The routes: what a checked command reads of its words to know how deep
 * it will recurse.
 */

enum class Route : unsigned char {
    SCRIPTS,		/* words from first on are script text */
    LAMBDA,		/* apply: the body in the lambda word */
    TEXTS,		/* words from first on are text Tcl parses */
    LAST_SCRIPT,	/* the last word is script text (subst, proc) */
    INTERP,		/* the interp command: its eval's words are script */
    CHILD,		/* a child's command: its eval's words are script */
    REGEXP,		/* regexp, regsub: the pattern after the options */
    GLOB,		/* string match: the word before the last */
    LSEARCH,		/* the last word, a glob or regexp pattern */
    NAMESPACE_EVAL,	/* namespace eval: the namespace's depth, scripts */
    ROOM		/* nothing to measure: it evaluates from C */
};

/*
 * The commands checked in every interpreter, with the first word of script
 * text for SCRIPTS.
 */

struct RouteCommand {
    const char *name;
    Route route;
    int first;
};

const RouteCommand ROUTE_COMMANDS[] = {
    {"::eval", Route::SCRIPTS, 1},
    {"::uplevel", Route::SCRIPTS, 1},
    {"::tcl::namespace::eval", Route::NAMESPACE_EVAL, 2},
    {"::apply", Route::LAMBDA, 1},
    {"::after", Route::TEXTS, 2},
    {"::tcl::info::complete", Route::TEXTS, 1},
    {"::subst", Route::LAST_SCRIPT, 0},
    {"::proc", Route::LAST_SCRIPT, 0},
    {"::interp", Route::INTERP, 0},
    {"::regexp", Route::REGEXP, 0},
    {"::regsub", Route::REGEXP, 0},
    {"::tcl::string::match", Route::GLOB, 0},
    {"::lsearch", Route::LSEARCH, 0},
    /*
     * Invoked (where Tcl does not compile them inline: at the top of an
     * evaluation from Java, say), these evaluate a body given as a value.
     */
    {"::catch", Route::SCRIPTS, 1},
    {"::if", Route::SCRIPTS, 1},
    {"::while", Route::SCRIPTS, 1},
    {"::for", Route::SCRIPTS, 1},
    {"::try", Route::SCRIPTS, 1},
    {"::time", Route::SCRIPTS, 1},
    {"::foreach", Route::LAST_SCRIPT, 0},
    {"::lmap", Route::LAST_SCRIPT, 0},
    {"::tcl::dict::for", Route::LAST_SCRIPT, 0},
    {"::tcl::dict::map", Route::LAST_SCRIPT, 0},
    {"::lsort", Route::ROOM, 0},
    {"::update", Route::ROOM, 0},
    {"::vwait", Route::ROOM, 0},
};

/*
 * RouteGuard --
 *
 *	The client data of a checked command: its route, its own procedures,
 *	and for a child's command the child. Owned by the command.
 */

struct RouteGuard {
    Route route;
    int first;
    Tcl_Interp *child;		/* CHILD: the child the command stands for */
    Tcl_ObjCmdProc *objProc;	/* the command's own procedures */
    Tcl_ObjCmdProc *nreProc;	/* null when it has no non-recursive one */
    ClientData clientData;
    Tcl_CmdDeleteProc *deleteProc;
    ClientData deleteData;
};

void GuardRoutes(Tcl_Interp *interp);

/*
 * IsAbbreviation --
 *
 *	Returns whether word is a prefix of full at least min characters long,
 *	as Tcl accepts subcommand names.
 */

bool
IsAbbreviation(Tcl_Obj *word, const char *full, int min)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(word, &length);
    return length >= min && std::strncmp(text, full,
	    static_cast<std::size_t>(length)) == 0
	    && static_cast<std::size_t>(length) <= std::strlen(full);
}

/*
 * ScriptBytes --
 *
 *	Returns the C stack that Tcl's parser and compiler may take over the
 *	words objv[first..objc-1] as script text, with room the stack left.
 *	A word that is compiled already costs nothing. So does one that has no
 *	string at all when lists run as words (eval and its kind run a list
 *	made by list word by word, without parsing it); its string is not made
 *	here then (for a deep list that would be a recursion of its own).
 */

std::size_t
ScriptBytes(int first, int objc, Tcl_Obj *const objv[], std::size_t room,
	bool listsRunAsWords = true)
{
    static const Tcl_ObjType *byteCode = Tcl_GetObjType("bytecode");
    std::size_t cheap = room / COMPILE_LEVEL_BYTES / 16;
    std::size_t levels = 0;
    for (int i = first; i < objc; i++) {
	Tcl_Obj *word = objv[i];
	if ((word->bytes == nullptr && listsRunAsWords)
		|| (byteCode != nullptr && word->typePtr == byteCode)) {
	    continue;
	}
	int length = 0;
	const char *text = Tcl_GetStringFromObj(word, &length);
	std::size_t depth = CompileNestingBound(text,
		static_cast<std::size_t>(length), cheap);
	if (depth == static_cast<std::size_t>(-1)) {
	    return static_cast<std::size_t>(-1);
	}
	levels += depth;
    }
    return levels * COMPILE_LEVEL_BYTES;
}

/*
 * PatternWord --
 *
 *	Returns the index of the pattern of regexp or regsub: the first word
 *	after the options ("-start" takes a value, "--" ends them), or objc
 *	when there is none.
 */

int
PatternWord(int objc, Tcl_Obj *const objv[])
{
    int i = 1;
    while (i < objc) {
	const char *word = Tcl_GetString(objv[i]);
	if (word[0] != '-') {
	    break;
	}
	i++;
	if (std::strcmp(word, "--") == 0) {
	    break;
	}
	if (std::strcmp(word, "-start") == 0) {
	    i++;
	}
    }
    return i;
}

/*
 * PatternBytes --
 *
 *	Returns the C stack that matching the pattern word objv[index] may
 *	take, as a regular expression or as a glob pattern. A pattern that is
 *	no string (a pure number) has no nesting.
 */

std::size_t
PatternBytes(Tcl_Obj *pattern, bool regexp)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(pattern, &length);
    std::size_t size = static_cast<std::size_t>(length);
    return regexp ? RegexpNesting(text, size) * REGEXP_LEVEL_BYTES
	    : GlobStars(text, size) * GLOB_STAR_BYTES;
}

/*
 * LsearchBytes --
 *
 *	Returns what matching lsearch's pattern (its last word) may take: a
 *	glob pattern unless an option chose exact or regexp matching.
 */

std::size_t
LsearchBytes(int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
	return 0;
    }
    bool regexp = false, glob = true;
    for (int i = 1; i < objc - 2; i++) {
	const char *word = Tcl_GetString(objv[i]);
	if (std::strcmp(word, "-regexp") == 0) {
	    regexp = true;
	    glob = false;
	} else if (std::strcmp(word, "-exact") == 0
		|| std::strcmp(word, "-sorted") == 0) {
	    regexp = glob = false;
	} else if (std::strcmp(word, "-glob") == 0) {
	    regexp = false;
	    glob = true;
	}
    }
    return (regexp || glob) ? PatternBytes(objv[objc - 1], regexp) : 0;
}

/*
 * NamespaceBytes --
 *
 *	Returns what deleting the namespace that "namespace eval name" may
 *	make takes (Tcl deletes a namespace's children recursively): its
 *	depth, counted as the separators of the current namespace's name and
 *	of name (a qualified name starts from the global namespace, which
 *	only makes the count larger).
 */

std::size_t
NamespaceBytes(Tcl_Interp *interp, Tcl_Obj *name)
{
    std::size_t levels = 1;
    Tcl_Namespace *current = Tcl_GetCurrentNamespace(interp);
    const char *texts[2] = {
	(current != nullptr) ? current->fullName : "", Tcl_GetString(name)
    };
    for (const char *text : texts) {
	for (const char *p = std::strstr(text, "::"); p != nullptr;
		p = std::strstr(p + 2, "::")) {
	    levels++;
	}
    }
    return levels * NAMESPACE_LEVEL_BYTES;
}

/*
 * RouteBytes --
 *
 *	Returns the C stack that the checked command, called with these
 *	words, may take beyond the ROUTE_ROOM_BYTES every route needs;
 *	(size_t)-1 when it cannot be measured (no memory).
 */

std::size_t
RouteBytes(const RouteGuard &guard, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[], std::size_t room)
{
    switch (guard.route) {
    case Route::ROOM:
	return 0;
    case Route::NAMESPACE_EVAL: {
	if (objc < 3) {
	    return 0;
	}
	std::size_t scripts = ScriptBytes(guard.first, objc, objv, room);
	return (scripts == static_cast<std::size_t>(-1)) ? scripts
		: scripts + NamespaceBytes(interp, objv[1]);
    }
    case Route::SCRIPTS:
	return ScriptBytes(guard.first, objc, objv, room);
    case Route::TEXTS:
	return ScriptBytes(guard.first, objc, objv, room, false);
    case Route::LAST_SCRIPT:
	return (objc < 2) ? 0 : ScriptBytes(objc - 1, objc, objv, room, false);
    case Route::LAMBDA: {
	Tcl_Obj *body = nullptr;
	if (objc < 2 || Tcl_ListObjIndex(nullptr, objv[1], 1, &body) != TCL_OK
		|| body == nullptr) {
	    return 0;
	}
	return ScriptBytes(0, 1, &body, room, false);
    }
    case Route::INTERP:
	return (objc > 3 && IsAbbreviation(objv[1], "eval", 1))
		? ScriptBytes(3, objc, objv, room) : 0;
    case Route::CHILD:
	return (objc > 2 && IsAbbreviation(objv[1], "eval", 1))
		? ScriptBytes(2, objc, objv, room) : 0;
    case Route::REGEXP: {
	int index = PatternWord(objc, objv);
	return (index < objc) ? PatternBytes(objv[index], true) : 0;
    }
    case Route::GLOB:
	return (objc < 3) ? 0 : PatternBytes(objv[objc - 2], false);
    case Route::LSEARCH:
	return LsearchBytes(objc, objv);
    }
    return 0;
}

/*
 * CheckRoute --
 *
 *	Returns TCL_OK when the rest of the calling thread's stack holds what
 *	the checked command may take; otherwise leaves a Tcl error in interp
 *	(error code TCL LIMIT STACK) and returns TCL_ERROR.
 */

int
CheckRoute(const RouteGuard &guard, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    const std::size_t UNKNOWN = static_cast<std::size_t>(-1);
    std::size_t room = StackRoom();
    std::size_t spare = (room > ROUTE_ROOM_BYTES) ? room - ROUTE_ROOM_BYTES
	    : 0;
    std::size_t need = (spare > 0)
	    ? RouteBytes(guard, interp, objc, objv, spare) : 0;
    if (spare > 0 && need <= spare) {
	return TCL_OK;
    }
    if (need == UNKNOWN) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(
		"no memory to measure how deep the text nests", -1));
	Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", nullptr);
	return TCL_ERROR;
    }
    return RefuseStack(interp, Tcl_GetString(objv[0]),
	    need + ROUTE_ROOM_BYTES, room);
}

int RouteObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int RouteNRProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);

/*
 * RouteDeleted --
 *
 *	Runs the checked command's own delete procedure and releases the
 *	guard.
 */

void
RouteDeleted(ClientData clientData)
{
    RouteGuard *guard = static_cast<RouteGuard *>(clientData);
    if (guard->deleteProc != nullptr) {
	guard->deleteProc(guard->deleteData);
    }
    ckfree(guard);
}

/*
 * GuardCommand --
 *
 *	Puts the check of route in front of the named command of interp,
 *	unless the command is missing or checked already. child is the
 *	interpreter a CHILD command stands for.
 */

void
GuardCommand(Tcl_Interp *interp, const char *name, Route route, int first,
	Tcl_Interp *child)
{
    Tcl_Command command = Tcl_FindCommand(interp, name, nullptr,
	    TCL_GLOBAL_ONLY);
    Tcl_CmdInfo info;
    if (command == nullptr || !Tcl_GetCommandInfoFromToken(command, &info)
	    || !info.isNativeObjectProc || info.objProc == RouteObjProc) {
	return;
    }
    RouteGuard *guard = static_cast<RouteGuard *>(
	    attemptckalloc(sizeof(RouteGuard)));
    if (guard == nullptr) {
	return;
    }
    guard->route = route;
    guard->first = first;
    guard->child = child;
    guard->objProc = info.objProc;
    guard->nreProc = CommandNreProc(command);
    guard->clientData = info.objClientData;
    guard->deleteProc = info.deleteProc;
    guard->deleteData = info.deleteData;
    info.objProc = RouteObjProc;
    info.objClientData = guard;
    info.deleteProc = RouteDeleted;
    info.deleteData = guard;
    Tcl_SetCommandInfoFromToken(command, &info);
    if (guard->nreProc != nullptr) {
	SetCommandNreProc(command, RouteNRProc);
    }
}

/*
 * GuardChild --
 *
 *	Checks the routes of a child just made by "interp create", whose path
 *	relative to interp is the interpreter's result, and the child's
 *	command in its parent.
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
	FitRecursionLimit(child);
	Tcl_Interp *parent = Tcl_GetParent(child);
	if (parent != nullptr) {
	    Tcl_Obj *qualified = Tcl_NewStringObj("::", 2);
	    Tcl_IncrRefCount(qualified);
	    Tcl_AppendObjToObj(qualified, name);
	    GuardCommand(parent, Tcl_GetString(qualified), Route::CHILD, 0,
		    child);
	    Tcl_DecrRefCount(qualified);
	}
    }
    Tcl_SetObjResult(interp, path);
    Tcl_DecrRefCount(path);
}

/*
 * InterpCreated --
 *
 *	Runs when a checked interp command has completed: guards the child
 *	that a successful "interp create" made (data[0] is non-null for a
 *	create). Returns the command's code.
 */

int
InterpCreated(ClientData data[], Tcl_Interp *interp, int code)
{
    if (code == TCL_OK && data[0] != nullptr) {
	GuardChild(interp);
    }
    return code;
}

bool
IsCreate(const RouteGuard &guard, int objc, Tcl_Obj *const objv[])
{
    return guard.route == Route::INTERP && objc >= 2
	    && IsAbbreviation(objv[1], "create", 2);
}

/*
 * RouteObjProc, RouteNRProc --
 *
 *	A checked command, called by its procedure or by Tcl's non-recursive
 *	engine: checks its route, then runs the command's own procedure.
 *	The command may be deleted while it runs (an alias that deletes the
 *	child whose eval runs it), so the guard is copied first and not read
 *	afterwards.
 */

int
RouteObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    RouteGuard guard = *static_cast<RouteGuard *>(clientData);
    if (CheckRoute(guard, interp, objc, objv) != TCL_OK) {
	return TCL_ERROR;
    }
    int code = guard.objProc(guard.clientData, interp, objc, objv);
    if (code == TCL_OK && IsCreate(guard, objc, objv)) {
	GuardChild(interp);
    }
    return code;
}

int
RouteNRProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    RouteGuard guard = *static_cast<RouteGuard *>(clientData);
    if (CheckRoute(guard, interp, objc, objv) != TCL_OK) {
	return TCL_ERROR;
    }
    if (IsCreate(guard, objc, objv)) {
	Tcl_NRAddCallback(interp, InterpCreated, interp, nullptr, nullptr,
		nullptr);
    }
    return guard.nreProc(guard.clientData, interp, objc, objv);
}

/*
 * GuardRoutes --
 *
 *	Checks the routes of every command in ROUTE_COMMANDS that interp has.
 */

void
GuardRoutes(Tcl_Interp *interp)
{
    for (const RouteCommand &command : ROUTE_COMMANDS) {
	GuardCommand(interp, command.name, command.route, command.first,
		nullptr);
    }
}

} // namespace

/*
 * RefuseStack --
 *
 *	See stack_guard.h.
 */

int
RefuseStack(Tcl_Interp *interp, const char *what, std::size_t need,
	std::size_t room)
{
    char message[200];
    std::snprintf(message, sizeof(message),
	    "too little C stack left on this thread for %.40s: needs about %zu"
	    " bytes, %zu left", what, need, room);
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

/*
 * FitRecursionLimit --
 *
 *	See stack_guard.h.
 */

void
FitRecursionLimit(Tcl_Interp *interp)
{
    int limit = Tcl_SetRecursionLimit(interp, 0);
    int fit = LevelsThatFit(StackRoom(), DEFAULT_RECURSION_LIMIT);
    if (fit < limit) {
	Tcl_SetRecursionLimit(interp, fit);
    }
    GuardRoutes(interp);
}

/*
 * EvalStackScope --
 *
 *	See stack_guard.h. The parse and compile of the script itself come
 *	first, as deep as the script nests; the levels of evaluation get what
 *	is left.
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
	    || depth_ > room_ / PARSE_LEVEL_BYTES
	    || room_ < ROUTE_ROOM_BYTES) {
	return;
    }
    int limit = Tcl_SetRecursionLimit(interp, 0);
    if (limit > DEFAULT_RECURSION_LIMIT) {
	/*
	 * A script's own limit, left as it is: it no longer bounds the
	 * compiler's recursion over the script's braced bodies, so the
	 * script's whole nesting must fit.
	 */
	std::size_t usable = room_ - ROUTE_ROOM_BYTES;
	std::size_t compiled = CompileNestingBound(script, length,
		usable / COMPILE_LEVEL_BYTES / 16);
	if (compiled == static_cast<std::size_t>(-1)
		|| compiled > usable / COMPILE_LEVEL_BYTES) {
	    depth_ = compiled;
	    holds_ = usable / COMPILE_LEVEL_BYTES;
	    return;
	}
	fits_ = true;
	return;
    }
    fits_ = true;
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
    if (depth_ == static_cast<std::size_t>(-1)) {
	Tcl_ResetResult(interp_);
	Tcl_SetObjResult(interp_, Tcl_NewStringObj(
		"no memory to measure how deep the script nests", -1));
	Tcl_SetErrorCode(interp_, "TCL", "LIMIT", "STACK", nullptr);
	return TCL_ERROR;
    }
    if (room_ < ROUTE_ROOM_BYTES) {
	return RefuseStack(interp_, "eval", ROUTE_ROOM_BYTES, room_);
    }
    char message[200];
    std::snprintf(message, sizeof(message),
	    "script nests %zu levels deep; the rest of this thread's stack"
	    " holds about %zu", depth_,
	    (holds_ != 0) ? holds_ : room_ / PARSE_LEVEL_BYTES);
    Tcl_ResetResult(interp_);
    Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
    Tcl_SetErrorCode(interp_, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

} // namespace bridge
