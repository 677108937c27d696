package com.korval.tcl.interpreter;

/**
 * Thrown by {@link NativeTclWrapper#eval(String)} and its relatives when the script called
 * {@code exit}. The interpreter's {@code exit} ends the evaluation instead of the process: no
 * {@code catch} or {@code try} inside the script can stop it, and it unwinds every evaluation
 * in progress in that interpreter, including those that Java commands started, each of which
 * throws this exception. The interpreter stays usable afterwards.
 *
 * @see NativeTclWrapper.Options#allowExit(boolean)
 */
public class TclExitException extends TclException {
    private static final long serialVersionUID = 1L;

    private final int status;

    /** An exit with the given status. */
    public TclExitException(int status) {
        super("exit " + status);
        this.status = status;
    }

    /** The status the script passed to {@code exit}; 0 when it passed none. */
    public int status() {
        return status;
    }
}
