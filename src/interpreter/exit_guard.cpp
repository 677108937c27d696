/*
 * exit_guard.cpp --
 *
 *	Keeps scripts from ending the JVM, or one of its threads, behind the
 *	Java side's back.
 *
 *	- A script's exit in an interpreter of the library is a Java command
 *	  that throws TclExitException; CancelIfExit then cancels the
 *	  interpreter's evaluations with -unwind, straight through Tcl's C API,
 *	  so that no renamed or redefined command can keep the script going.
 *	  An exit in an event that another wrapper's call serviced also
 *	  unwinds the evaluations of the thread's other library interpreters
 *	  in progress, which that call runs in.
 *	- Every child interpreter made under one of the library's interpreters,
 *	  at any depth, has its exit (for a safe child the hidden one) replaced
 *	  by a command that calls the library interpreter's exit; its interp
 *	  and load commands are wrapped in the same way as the library
 *	  interpreter's. The wrappers sit in the commands' procedures, which a
 *	  script cannot reach: renaming a command keeps them; the wrapped
 *	  interp stays non-recursive, as Tcl's is. A child that runs Tcl_Init
 *	  is guarded from the process's pre-init script (a static package that
 *	  it loads), before it reads its init.tcl. The exit that ends an
 *	  event's script is no background error there either.
 *	- Wherever the Thread extension is loaded into such an interpreter,
 *	  thread::exit, which would end the calling OS thread (a thread of the
 *	  JVM), calls the library interpreter's exit instead.
 *	- The interpreters that the Thread extension makes on threads of its
 *	  own, and their children, have an exit that ends that thread alone
 *	  (unless every library interpreter that loaded it allows Tcl's exit).
 *	- Whatever still reaches Tcl_Exit (Tcl's own exit, when the Java side
 *	  allows it) ends the JVM through ProcessExit.endProcess: System.exit,
 *	  so that its shutdown hooks run, with a halt after their grace time,
 *	  rather than by the C library's exit under it.
 */

#include "interpreter/exit_guard.h"
#include "interpreter/stops.h"

#include "support/java_exceptions.h"
#include "support/nr_command.h"
#include "support/pre_init.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bridge {
namespace {

/* The JVM that Tcl_Exit ends; written once, before the exit procedure is set. */
JavaVM *processVm = nullptr;

/* TclExitException, as a weak global reference; null when it was not found. */
jclass exitExceptionClass = nullptr;

/* ProcessExit, as a weak global reference, and its endProcess(int); null
 * when not found. */
jclass processExitClass = nullptr;
jmethodID endProcessMethod = nullptr;

/* Thread extension's default status of thread::exit. */
const int THREAD_EXIT_STATUS = 666;

/*
 * The static package through which the process's pre-init script reaches
 * GuardAtInit in each interpreter that runs Tcl_Init.
 */
#define GUARD_PACKAGE "Jvmexitguard"

/*
 * The key of the association data that every guarded interpreter has: the
 * interpreter whose exit its exit calls (itself for a library interpreter).
 */
const char EXIT_ROOT_KEY[] = "bridge exit root";

/*
 * Set once the Thread extension was loaded under a library interpreter whose
 * exit is not Tcl's own: from then on the interpreters that it makes for
 * threads of its own exit their thread only.
 */
std::atomic<bool> threadExtensionLoaded{false};

/* Tcl's own exit procedure, read from the first library interpreter before
 * anything replaced it. */
Tcl_ObjCmdProc *tclExitProc = nullptr;

/* Whether interp's exit is Tcl's own (the Java side allows exits). */

bool
HasTclExit(Tcl_Interp *interp)
{
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp, "exit", &info) && info.isNativeObjectProc
	    && info.objProc == tclExitProc;
}

/*
 * ThreadRoot --
 *
 *	One library interpreter of this thread, in a list that its deletion
 *	takes it out of.
 */

struct ThreadRoot {
    Tcl_Interp *interp;
    ThreadRoot *next;
};

thread_local ThreadRoot *threadRoots = nullptr;

/* Takes a deleted library interpreter (the client data's) out of the list. */

void
ForgetThreadRoot(ClientData clientData, Tcl_Interp *)
{
    for (ThreadRoot **link = &threadRoots; *link != nullptr;
	    link = &(*link)->next) {
	if (*link == clientData) {
	    *link = (*link)->next;
	    std::free(clientData);
	    return;
	}
    }
}

/* Puts a new library interpreter into this thread's list; quiet without
 * memory (its exits then cancel no other interpreter). */

void
NoteThreadRoot(Tcl_Interp *interp)
{
    ThreadRoot *root = static_cast<ThreadRoot *>(
	    std::malloc(sizeof(ThreadRoot)));
    if (root == nullptr) {
	return;
    }
    root->interp = interp;
    root->next = threadRoots;
    threadRoots = root;
    Tcl_CallWhenDeleted(interp, ForgetThreadRoot, root);
}

/* The interpreter whose exit interp's exit reaches, or null when unguarded. */

Tcl_Interp *
ExitRootOf(Tcl_Interp *interp)
{
    return static_cast<Tcl_Interp *>(Tcl_GetAssocData(interp, EXIT_ROOT_KEY,
	    nullptr));
}

/*
 * An exit in an event script (after, fileevent) ends the event loop's call
 * with TclExitException, a cancel (stops.cpp) with TclCancelledException;
 * the unwinding either leaves behind as the script's error is no
 * background error to report. The handler in place before
 * (Tcl's own) gets every other one. Evaluated while the interpreter is new,
 * so the commands it uses are Tcl's own.
 */
const char QUIET_EXIT_IN_EVENTS[] =
    "interp bgerror {} [list ::apply {{handler message options} {\n"
    "    set code [dict get $options -errorcode]\n"
    "    if {[lrange $code 0 2] eq {TCL CANCEL IUNWIND}"
	" && ([string match {exit *} [lindex $code 3]]"
	" || [lindex $code 3] eq {evaluation cancelled})} {\n"
    "        return\n"
    "    }\n"
    "    tailcall {*}$handler $message $options\n"
    "}} [interp bgerror {}]]";

/*
 * Gives a new interpreter the background-error filter above, leaving its
 * result empty.
 */

void
QuietExitInEvents(Tcl_Interp *interp)
{
    Tcl_EvalEx(interp, QUIET_EXIT_IN_EVENTS, -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * ProcessExitProc --
 *
 *	Tcl's exit procedure for the whole process: Tcl_Exit calls it instead
 *	of the C library's exit, on whatever thread called Tcl_Exit.
 *
 * Results:
 *	Never returns (Tcl requires it). ProcessExit.endProcess (System.exit,
 *	where it cannot be had) runs the JVM's shutdown hooks and ends the
 *	process with the status, halting it once the hooks have had their
 *	grace time. A thread the JVM does not know is attached to it as a
 *	daemon first. Only when Java cannot be reached, or the exit throws (a
 *	security manager refusing it; the exception is printed), does the
 *	process end with _Exit.
 *
 * Side effects:
 *	Ends the process.
 *
 *----------------------------------------------------------------------
 */

[[noreturn]] void
ProcessExitProc(ClientData clientData)
{
    int status = static_cast<int>(reinterpret_cast<std::intptr_t>(clientData));
    JNIEnv *env = nullptr;
    if (processVm != nullptr) {
	void *found = nullptr;
	jint got = processVm->GetEnv(&found, JNI_VERSION_1_6);
	if (got == JNI_EDETACHED) {
	    got = processVm->AttachCurrentThreadAsDaemon(&found, nullptr);
	}
	if (got == JNI_OK) {
	    env = static_cast<JNIEnv *>(found);
	}
    }
    if (env != nullptr) {
	/* Whatever was pending no longer matters: the process ends. */
	env->ExceptionClear();
	jclass ending = (processExitClass == nullptr) ? nullptr
		: static_cast<jclass>(env->NewLocalRef(processExitClass));
	if (ending != nullptr) {
	    env->CallStaticVoidMethod(ending, endProcessMethod,
		    static_cast<jint>(status));
	} else {
	    jclass system = env->FindClass("java/lang/System");
	    jmethodID exitMethod = (system == nullptr) ? nullptr
		    : env->GetStaticMethodID(system, "exit", "(I)V");
	    if (exitMethod != nullptr) {
		env->CallStaticVoidMethod(system, exitMethod,
			static_cast<jint>(status));
	    }
	}
	if (env->ExceptionCheck()) {
	    env->ExceptionDescribe();
	}
    }
    std::_Exit(status);
}

/*
 *----------------------------------------------------------------------
 *
 * CallRootExit --
 *
 *	Runs the exit command of the library interpreter root with the given
 *	status word (none: exit's default) on behalf of interp, a child of
 *	root at some depth or root itself.
 *
 * Results:
 *	The code of root's exit, its result (and error information) moved to
 *	interp. Root's exit ends the process (Tcl's own) or, as the library's
 *	replacement, cancels the evaluations with an error, so this returns
 *	TCL_ERROR unless a script has put another exit in its place.
 *
 * Side effects:
 *	Those of root's exit.
 *
 *----------------------------------------------------------------------
 */

int
CallRootExit(Tcl_Interp *interp, Tcl_Interp *root, Tcl_Obj *status)
{
    Tcl_Obj *words[2];
    words[0] = Tcl_NewStringObj("exit", -1);
    words[1] = status;
    int count = (status == nullptr) ? 1 : 2;
    for (int i = 0; i < count; i++) {
	Tcl_IncrRefCount(words[i]);
    }
    Tcl_Preserve(root);
    int code = Tcl_EvalObjv(root, count, words, TCL_EVAL_GLOBAL);
    if (root != interp) {
	Tcl_TransferResult(root, code, interp);
    }
    Tcl_Release(root);
    for (int i = 0; i < count; i++) {
	Tcl_DecrRefCount(words[i]);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * ChildExitObjCmd --
 *
 *	The exit of a child interpreter: "exit ?returnCode?" runs the exit of
 *	the library interpreter (the client data) with the same status.
 *
 * Results:
 *	As CallRootExit; an error for more than one argument.
 *
 *----------------------------------------------------------------------
 */

int
ChildExitObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "?returnCode?");
	return TCL_ERROR;
    }
    return CallRootExit(interp, static_cast<Tcl_Interp *>(clientData),
	    objc == 2 ? objv[1] : nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * ThreadExitObjCmd --
 *
 *	thread::exit in an interpreter of a JVM thread: "thread::exit
 *	?status?" runs the exit of the library interpreter (the client data)
 *	with that status, 666 by default as for the Thread extension's own,
 *	instead of ending the OS thread.
 *
 * Results:
 *	As CallRootExit; an error for more than one argument.
 *
 *----------------------------------------------------------------------
 */

int
ThreadExitObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "?status?");
	return TCL_ERROR;
    }
    Tcl_Obj *status = (objc == 2) ? objv[1] : Tcl_NewIntObj(THREAD_EXIT_STATUS);
    Tcl_IncrRefCount(status);
    int code = CallRootExit(interp, static_cast<Tcl_Interp *>(clientData),
	    status);
    Tcl_DecrRefCount(status);
    return code;
}

/*
 * WrappedCommand --
 *
 *	The client data of a wrapped interp or load command: the library
 *	interpreter whose exit the interpreters made or loaded through it
 *	reach, and the command's own procedures, which the wrapper calls.
 *	Owned by the command; its delete procedure releases it.
 */

struct WrappedCommand {
    Tcl_Interp *root;
    Tcl_ObjCmdProc *objProc;
    Tcl_ObjCmdProc *nreProc;	/* the command's non-recursive half, or
				 * null when it has none */
    ClientData objClientData;
    Tcl_CmdDeleteProc *deleteProc;
    ClientData deleteData;
};

void
WrappedCommandDeleted(ClientData clientData)
{
    WrappedCommand *wrapped = static_cast<WrappedCommand *>(clientData);
    if (wrapped->deleteProc != nullptr) {
	wrapped->deleteProc(wrapped->deleteData);
    }
    std::free(wrapped);
}

/*
 *----------------------------------------------------------------------
 *
 * WrapCommand --
 *
 *	Puts procedure (and nreProc, its non-recursive half, when not null)
 *	in front of the visible command name of interp, which must be an
 *	object command: the command's procedures, its non-recursive one too,
 *	move into a WrappedCommand that becomes its client data.
 *
 * Results:
 *	None. Quiet when there is no such command, when it is wrapped already
 *	or when no memory is left.
 *
 *----------------------------------------------------------------------
 */

void
WrapCommand(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *procedure,
	Tcl_ObjCmdProc *nreProc, Tcl_Interp *root)
{
    Tcl_CmdInfo info;
    Tcl_Command command = Tcl_FindCommand(interp, name, nullptr,
	    TCL_GLOBAL_ONLY);
    if (command == nullptr || !Tcl_GetCommandInfoFromToken(command, &info)
	    || !info.isNativeObjectProc || info.objProc == procedure) {
	return;
    }
    WrappedCommand *wrapped = static_cast<WrappedCommand *>(
	    std::malloc(sizeof(WrappedCommand)));
    if (wrapped == nullptr) {
	return;
    }
    wrapped->root = root;
    wrapped->objProc = info.objProc;
    wrapped->nreProc = CommandNreProc(command);
    wrapped->objClientData = info.objClientData;
    wrapped->deleteProc = info.deleteProc;
    wrapped->deleteData = info.deleteData;
    info.objProc = procedure;
    info.objClientData = wrapped;
    info.deleteProc = WrappedCommandDeleted;
    info.deleteData = wrapped;
    Tcl_SetCommandInfoFromToken(command, &info);
    if (nreProc != nullptr) {
	SetCommandNreProc(command, nreProc);
    }
}

/*
 * Runs the procedure that a wrapper hands on to: on Tcl's trampoline when
 * the wrapped command has a non-recursive half (the caller being itself
 * such a procedure), else on the C stack.
 */

int
HandOn(const WrappedCommand &wrapped, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_ObjCmdProc *proc = (wrapped.nreProc != nullptr) ? wrapped.nreProc
	    : wrapped.objProc;
    return proc(wrapped.objClientData, interp, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * HiddenAware --
 *
 *	Runs guard on the command name of interp, whether visible or hidden
 *	(as exit and load are in a safe interpreter): a hidden one is exposed
 *	for that time and hidden again afterwards.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Those of guard. Should the command refuse to be hidden again, it is
 *	deleted, so that a safe interpreter never gains it visible. The
 *	interpreter's result is reset.
 *
 *----------------------------------------------------------------------
 */

template <typename Guard>
void
HiddenAware(Tcl_Interp *interp, const char *name, Guard guard)
{
    Tcl_CmdInfo info;
    bool hidden = false;
    if (!Tcl_GetCommandInfo(interp, name, &info)) {
	if (Tcl_ExposeCommand(interp, name, name) != TCL_OK) {
	    Tcl_ResetResult(interp);
	    return;			/* neither visible nor hidden */
	}
	hidden = true;
    }
    guard(interp, name);
    if (hidden && Tcl_HideCommand(interp, name, name) != TCL_OK) {
	Tcl_DeleteCommand(interp, name);
    }
    Tcl_ResetResult(interp);
}

/*
 * Gives interp, made or loaded into under the library interpreter root,
 * root's thread::exit when the Thread extension has put its own there.
 * Returns whether interp has the Thread extension's commands.
 */

bool
GuardThreadExit(Tcl_Interp *interp, Tcl_Interp *root)
{
    const char *name = "::thread::exit";
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info)) {
	return false;
    }
    if (!(info.isNativeObjectProc && info.objProc == ThreadExitObjCmd)) {
	Tcl_CreateObjCommand(interp, name, ThreadExitObjCmd, root, nullptr);
    }
    return true;
}

/*
 * Finds the interpreter that path names relative to interp, leaving
 * interp's result as it was whether found or not.
 */

Tcl_Interp *
FindChild(Tcl_Interp *interp, const char *path)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    Tcl_Interp *child = Tcl_GetChild(interp, path);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return child;
}

void GuardChild(Tcl_Interp *child, Tcl_Interp *root);

/*
 * Tells whether the words call "interp create": Tcl takes any unique prefix
 * of a subcommand, "cr" being create's shortest.
 */

bool
CallsCreate(int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	return false;
    }
    int length;
    const char *subcommand = Tcl_GetStringFromObj(objv[1], &length);
    return length >= 2 && length <= 6 && std::strncmp(subcommand, "create",
	    static_cast<std::size_t>(length)) == 0;
}

/*
 * The callback that follows a wrapped "interp create" on Tcl's trampoline:
 * guards the interpreter it made (named by its result) for the library
 * interpreter data[0]. Returns the command's code.
 */

int
GuardMadeChild(ClientData data[], Tcl_Interp *interp, int code)
{
    if (code == TCL_OK) {
	Tcl_Interp *child = FindChild(interp,
		Tcl_GetString(Tcl_GetObjResult(interp)));
	if (child != nullptr) {
	    GuardChild(child, static_cast<Tcl_Interp *>(data[0]));
	}
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * GuardedInterpNRCmd --
 *
 *	The wrapper of interp, non-recursive as Tcl's own interp is (a
 *	coroutine may yield through "interp invokehidden {} yield", deep
 *	nesting through "interp eval {}" stays off the C stack): queues the
 *	guard of the interpreter that "interp create" makes, then hands on to
 *	the command's own procedure.
 *
 * Results:
 *	Those of interp.
 *
 *----------------------------------------------------------------------
 */

int
GuardedInterpNRCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    /* The command may be deleted while it runs: nothing is read after. */
    WrappedCommand wrapped = *static_cast<WrappedCommand *>(clientData);
    if (CallsCreate(objc, objv)) {
	Tcl_NRAddCallback(interp, GuardMadeChild, wrapped.root, nullptr,
		nullptr, nullptr);
    }
    return HandOn(wrapped, interp, objc, objv);
}

/* The wrapper of interp called from C: runs it on a trampoline of its own. */

int
GuardedInterpObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, GuardedInterpNRCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * GuardedLoadObjCmd --
 *
 *	The wrapper of load: runs the command and, when it succeeded, gives
 *	the interpreter loaded into (the last of three words after the
 *	options, or interp itself) the library's thread::exit if the Thread
 *	extension was what it loaded.
 *
 * Results:
 *	Those of load.
 *
 *----------------------------------------------------------------------
 */

int
GuardedLoadObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    WrappedCommand wrapped = *static_cast<WrappedCommand *>(clientData);
    int code = wrapped.objProc(wrapped.objClientData, interp, objc, objv);
    if (code != TCL_OK) {
	return code;
    }
    int first = 1;
    while (first < objc && Tcl_GetString(objv[first])[0] == '-') {
	if (std::strcmp(Tcl_GetString(objv[first++]), "--") == 0) {
	    break;
	}
    }
    Tcl_Interp *target = interp;
    if (objc - first == 3) {
	target = FindChild(interp, Tcl_GetString(objv[first + 2]));
    }
    if (target != nullptr && GuardThreadExit(target, wrapped.root)
	    && !HasTclExit(wrapped.root)) {
	threadExtensionLoaded.store(true);
    }
    return code;
}

/*
 * Wraps interp and, when withLoad, load of interp, visible or hidden, for
 * the interpreter root whose exit the interpreters made through them
 * reach, and records root as interp's (ExitRootOf).
 */

void
GuardCreators(Tcl_Interp *interp, Tcl_Interp *root, bool withLoad)
{
    Tcl_SetAssocData(interp, EXIT_ROOT_KEY, nullptr, root);
    HiddenAware(interp, "interp", [root](Tcl_Interp *in, const char *name) {
	WrapCommand(in, name, GuardedInterpObjCmd, GuardedInterpNRCmd, root);
    });
    if (withLoad) {
	HiddenAware(interp, "load", [root](Tcl_Interp *in, const char *name) {
	    WrapCommand(in, name, GuardedLoadObjCmd, nullptr, root);
	});
    }
}

/*
 *----------------------------------------------------------------------
 *
 * GuardChild --
 *
 *	Gives a new child interpreter, at any depth under the library
 *	interpreter root, root's exit in place of Tcl's own (hidden, for a
 *	safe child, as Tcl's was) and the wrapped interp and load.
 *
 * Results:
 *	None.
 *
 *----------------------------------------------------------------------
 */

void
GuardChild(Tcl_Interp *child, Tcl_Interp *root)
{
    if (ExitRootOf(child) != nullptr) {
	return;				/* guarded while it ran Tcl_Init */
    }
    HiddenAware(child, "exit", [root](Tcl_Interp *in, const char *name) {
	Tcl_CreateObjCommand(in, name, ChildExitObjCmd, root, nullptr);
    });
    GuardCreators(child, root, true);
    GuardThreadExit(child, root);
    QuietExitInEvents(child);
}

/*
 *----------------------------------------------------------------------
 *
 * ThreadOnlyExitObjCmd --
 *
 *	The exit of an interpreter that the Thread extension made for a
 *	thread of its own: "exit ?returnCode?" ends that thread alone, as
 *	thread::exit does, never the process.
 *
 * Results:
 *	Those of thread::exit, which does not return when it ends the thread;
 *	an error for more than one argument.
 *
 *----------------------------------------------------------------------
 */

int
ThreadOnlyExitObjCmd(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "?returnCode?");
	return TCL_ERROR;
    }
    Tcl_Obj *words[2];
    words[0] = Tcl_NewStringObj("::thread::exit", -1);
    words[1] = (objc == 2) ? objv[1] : Tcl_NewIntObj(0);
    for (Tcl_Obj *word : words) {
	Tcl_IncrRefCount(word);
    }
    int code = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : words) {
	Tcl_DecrRefCount(word);
    }
    return code;
}

/* Whether the calling thread is one the JVM knows. */

bool
OnJvmThread()
{
    void *env = nullptr;
    return processVm != nullptr
	    && processVm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * GuardAtInit --
 *
 *	The initialisation procedure of the static package that the
 *	process's pre-init script loads into every interpreter that runs
 *	Tcl_Init, before that interpreter reads its init.tcl (which may
 *	exit, as any script may):
 *
 *	- a child of an interpreter guarded here gets its guards at once
 *	  rather than after "interp create" has returned;
 *	- an interpreter without a parent, on a thread the JVM does not know,
 *	  once the Thread extension has been loaded under a library
 *	  interpreter whose exit is not Tcl's own, is one that the extension
 *	  made for a thread of its own (thread::create, tpool): its exit ends
 *	  that thread only, and the children it makes reach that exit. Where
 *	  every such interpreter allows Tcl's exit, the threads' exit stays
 *	  Tcl's, and ends the JVM as it ends tclsh.
 *
 *	Any other interpreter is left as it is.
 *
 * Results:
 *	TCL_OK.
 *
 *----------------------------------------------------------------------
 */

int
GuardAtInit(Tcl_Interp *interp)
{
    Tcl_Interp *parent = Tcl_GetParent(interp);
    if (parent != nullptr) {
	Tcl_Interp *root = ExitRootOf(parent);
	if (root != nullptr) {
	    GuardChild(interp, root);
	}
    } else if (threadExtensionLoaded.load() && ExitRootOf(interp) == nullptr
	    && !OnJvmThread()) {
	Tcl_CreateObjCommand(interp, "exit", ThreadOnlyExitObjCmd, nullptr,
		nullptr);
	/* Its load stays Tcl's: the thread's own thread::exit ends it. */
	GuardCreators(interp, interp, false);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * Cancels with -unwind, the error being message, the evaluations in
 * progress of this thread's library interpreters other than interp, which
 * an exit in an event of interp that one of their calls serviced ends too.
 * An interpreter that evaluates nothing is left alone: a cancel would wait
 * for its next evaluation.
 */

void
UnwindOtherRoots(Tcl_Interp *interp, Tcl_Obj *message)
{
    for (ThreadRoot *root = threadRoots; root != nullptr; root = root->next) {
	if (root->interp == interp || !Tcl_InterpActive(root->interp)) {
	    continue;
	}
	Tcl_Obj *copy = Tcl_DuplicateObj(message);
	Tcl_IncrRefCount(copy);
	Tcl_CancelEval(root->interp, copy, nullptr, TCL_CANCEL_UNWIND);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * GuardInterpExits --
 *
 *	Sets up the exit guards for a new interpreter of the library; see the
 *	file's header.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The first call in the process sets Tcl's exit procedure and looks up
 *	TclExitException and ProcessExit through the calling class's loader
 *	(a failed lookup is cleared and leaves exits uncancelled, or ends the
 *	process through System.exit alone). Wraps the interpreter's
 *	interp and load commands and gives it the background-error filter
 *	that keeps exits in events quiet.
 *
 *----------------------------------------------------------------------
 */

void
GuardInterpExits(JNIEnv *env, Tcl_Interp *interp)
{
    static const bool processGuarded = [env, interp] {
	Tcl_CmdInfo info;
	if (Tcl_GetCommandInfo(interp, "exit", &info)) {
	    tclExitProc = info.objProc;
	}
	jclass exitClass = env->FindClass(
		"com/korval/tcl/interpreter/TclExitException");
	if (exitClass == nullptr) {
	    env->ExceptionClear();
	} else {
	    exitExceptionClass = static_cast<jclass>(
		    env->NewWeakGlobalRef(exitClass));
	    env->DeleteLocalRef(exitClass);
	}
	jclass endingClass = env->FindClass(
		"com/korval/tcl/interpreter/ProcessExit");
	endProcessMethod = (endingClass == nullptr) ? nullptr
		: env->GetStaticMethodID(endingClass, "endProcess", "(I)V");
	if (endProcessMethod == nullptr) {
	    env->ExceptionClear();
	} else {
	    processExitClass = static_cast<jclass>(
		    env->NewWeakGlobalRef(endingClass));
	}
	if (endingClass != nullptr) {
	    env->DeleteLocalRef(endingClass);
	}
	if (env->GetJavaVM(&processVm) == JNI_OK) {
	    Tcl_SetExitProc(ProcessExitProc);
	}
	Tcl_StaticPackage(nullptr, GUARD_PACKAGE, GuardAtInit, nullptr);
	AddPreInitPart("exit guard", "load {} " GUARD_PACKAGE);
	return true;
    }();
    (void) processGuarded;
    NoteThreadRoot(interp);
    GuardCreators(interp, interp, true);
    QuietExitInEvents(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * CancelIfExit --
 *
 *	See exit_guard.h.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	For a TclExitException, cancels interp's evaluations (and with them
 *	those of its children in progress) with -unwind; the interpreter's
 *	result, the exception's message, is the error they end with, and is
 *	the command's error at once, with the cancellation's error code.
 *
 *----------------------------------------------------------------------
 */

void
CancelIfExit(JNIEnv *env, Tcl_Interp *interp, jthrowable thrown,
	bool outsideEntryCall)
{
    if (exitExceptionClass == nullptr
	    || !env->IsInstanceOf(thrown, exitExceptionClass)) {
	return;
    }
    /* Tcl_CancelEval copies the text and releases the reference given it. */
    Tcl_Obj *message = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_IncrRefCount(message);
    UnwindEvaluations(interp, message);
    /*
     * The cancellation takes effect in Tcl's asynchronous handler; run it
     * now, so that the command's own error is already the cancellation's
     * (error code TCL CANCEL IUNWIND, which background-error handlers can
     * tell from other errors) even when no command follows it.
     */
    Tcl_AsyncInvoke(interp, TCL_ERROR);
    Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG | TCL_CANCEL_UNWIND);
    if (outsideEntryCall) {
	UnwindOtherRoots(interp, Tcl_GetObjResult(interp));
    }
}

} // namespace bridge
