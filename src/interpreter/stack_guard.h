/*
 * stack_guard.h --
 *
 *	Keeps an interpreter's evaluations within the C stack of its thread
 *	(see support/stack_room.h): the recursion limit of a new interpreter,
 *	the guard on scripts' own changes to it, and the scope in which an
 *	entry point evaluates a script.
 */

#ifndef BRIDGE_INTERPRETER_STACK_GUARD_H
#define BRIDGE_INTERPRETER_STACK_GUARD_H

#include <tcl.h>

#include <cstddef>

namespace bridge {

/*
 * Gives a new interpreter a recursion limit that the calling thread's stack
 * holds when Tcl's default (1000) is more, and puts the stack check in
 * front of its commands that recurse in C or take text made at run time
 * (eval, uplevel, namespace eval, apply, after, info complete, subst, proc,
 * interp, regexp, regsub, string match, lsearch, lsort, update, vwait):
 * each fails with the error code TCL LIMIT STACK when what it is given
 * nests deeper than the rest of the thread's stack holds, or when little
 * stack is left. Every child that
 * "interp create" makes is treated the same way, and so is its command in
 * its parent. A limit that a script sets ("interp recursionlimit") stays
 * what it set.
 */
void FitRecursionLimit(Tcl_Interp *interp);

/*
 * Leaves in interp the error of a command (what) that needs about need
 * bytes of C stack where room are left, with the error code TCL LIMIT
 * STACK, and returns TCL_ERROR.
 */
int RefuseStack(Tcl_Interp *interp, const char *what, std::size_t need,
	std::size_t room);

/*
 * EvalStackScope --
 *
 *	The scope of one evaluation of a script by an entry point. fits() is
 *	false when the script nests deeper than Tcl's parser can go on what is
 *	left of the thread's stack; refuse() then leaves a Tcl error saying so
 *	in the interpreter (error code TCL LIMIT STACK) and returns TCL_ERROR.
 *	Otherwise, for the life of the scope, a recursion limit of at most
 *	Tcl's default is lowered to what the rest of the stack holds, and put
 *	back afterwards unless the script set a limit of its own; a higher
 *	limit, which only a script sets, is left as it is.
 *
 *	How deep the script nests is found by a scan of its text, unless
 *	knownDepth gives what an earlier scope of the same text found
 *	(depth()); (size_t)-1 there means the scan ran out of memory.
 */

class EvalStackScope {
public:
    EvalStackScope(Tcl_Interp *interp, const char *script, std::size_t length,
	    const std::size_t *knownDepth = nullptr);
    ~EvalStackScope();
    EvalStackScope(const EvalStackScope &) = delete;
    EvalStackScope &operator=(const EvalStackScope &) = delete;

    bool fits() const { return fits_; }
    std::size_t depth() const { return depth_; }
    int refuse();

private:
    Tcl_Interp *interp_;
    std::size_t depth_;
    std::size_t room_;
    bool fits_ = false;
    std::size_t holds_ = 0;	/* levels the room holds, when not those
				 * of the parse alone */
    int saved_ = 0;		/* the limit before; 0 when unchanged */
    int lowered_ = 0;		/* the limit of the scope */
};

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_STACK_GUARD_H */
