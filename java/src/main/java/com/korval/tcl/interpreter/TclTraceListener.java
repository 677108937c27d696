package com.korval.tcl.interpreter;

/**
 * Receives every traced command before it runs; see
 * {@link NativeTclWrapper#installTrace(int, boolean, TclTraceListener)}.
 */
@FunctionalInterface
public interface TclTraceListener {
    /**
     * Called on the interpreter's thread just before a command runs. An exception thrown here is
     * dropped; the command runs regardless.
     *
     * @param level the command's nesting level: 1 for the commands of a script evaluated from
     *     Java, one more for each procedure body or nested evaluation around it
     * @param command the command's source text, before substitution
     * @param words its words after substitution, the command name first; an array of this
     *     report's own, which the listener may keep or change
     */
    void command(int level, String command, String[] words);
}
