package com.korval.tcl.interpreter;

/**
 * A Tcl command whose work is done in Java; see
 * {@link NativeTclWrapper#registerCommand(String, TclCommand)}.
 */
@FunctionalInterface
public interface TclCommand {
    /**
     * Runs the command on the interpreter's thread.
     *
     * @param words the command's words after substitution; {@code words[0]} is the command name
     *     as the script invoked it. The array is this call's own: the command may keep or change
     *     it
     * @return the command's result; {@code null} gives an empty result
     * @throws Exception to make the command fail: the Tcl error's result is the exception's
     *     message, or "error" when it has none
     */
    String call(String[] words) throws Exception;
}
