package com.korval.tcl.interpreter;

/**
 * Thrown by {@link NativeTclWrapper#eval(String)} and every other entry call that runs Tcl code
 * ({@code evalOrThrow}, {@code call}, {@code getVar} and {@code setVar} through variable traces,
 * {@code doOneEvent}, ...) when the script called {@code exit}. The interpreter's {@code exit}
 * ends the evaluation instead of the process: no {@code catch} or {@code try} inside the script
 * can stop it, and it unwinds every evaluation in progress in that interpreter and its child
 * interpreters, including those that Java commands started, each of which throws this
 * exception. The interpreter stays usable afterwards.
 *
 * <p>An exit is no error, so this is no {@link TclException}: a {@code catch (TclException e)}
 * around an evaluation handles the script's errors and lets its exit through. A caller that
 * runs scripts it does not control catches both, this one to end what it is doing as the script
 * asked:
 *
 * <pre>{@code
 * try {
 *     tcl.evalOrThrow(script);
 * } catch (TclException e) {
 *     report(e.getMessage(), e.errorInfo());
 * } catch (TclExitException e) {
 *     stop(e.status());
 * }
 * }</pre>
 *
 * <p>A Java command or a posted task may throw one too: it ends the evaluation as the
 * script's {@code exit} would.
 *
 * @see InterpreterOptions#allowExit(boolean)
 */
public final class TclExitException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The status given to {@code exit}. */
    private final int status;

    /**
     * An exit with the given status; its message is {@code "exit "} and the status.
     *
     * @param status the exit status
     */
    public TclExitException(int status) {
        super("exit " + status);
        this.status = status;
    }

    /**
     * The status the script passed to {@code exit}.
     *
     * @return the status; 0 when it passed none
     */
    public int status() {
        return status;
    }
}
