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
 * holds (Tcl's 1000 when it holds that many), and guards its "interp"
 * command: "interp recursionlimit" and a child's "recursionlimit" cannot
 * raise a limit past what the stack holds at the time (they set that much
 * and return it), and every child that "interp create" makes is guarded in
 * the same way.
 */
void FitRecursionLimit(Tcl_Interp *interp);

/*
 * EvalStackScope --
 *
 *	The scope of one evaluation of a script by an entry point. fits() is
 *	false when the script nests deeper than Tcl's parser can go on what is
 *	left of the thread's stack; refuse() then leaves a Tcl error saying so
 *	in the interpreter (error code TCL LIMIT STACK) and returns TCL_ERROR.
 *	Otherwise, for the life of the scope, the interpreter's recursion
 *	limit is lowered to what the rest of the stack holds, and put back
 *	afterwards unless the script set a limit of its own.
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
    int saved_ = 0;		/* the limit before; 0 when unchanged */
    int lowered_ = 0;		/* the limit of the scope */
};

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_STACK_GUARD_H */
