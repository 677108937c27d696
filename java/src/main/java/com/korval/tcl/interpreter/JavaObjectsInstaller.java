package com.korval.tcl.interpreter;

/**
 * What {@link InterpreterOptions#javaObjects} gives each new interpreter: the {@code java}
 * command. The package {@code com.korval.tcl.objects} provides it (its {@code JavaAccess} is
 * one) and plugs in here, so that this package does not depend on that one.
 */
@FunctionalInterface
public interface JavaObjectsInstaller {
    /**
     * Gives the interpreter its {@code java} command; called by the interpreter's constructor,
     * on its thread, after the script library was set up.
     *
     * @param interpreter the new interpreter, open
     */
    void install(NativeTclWrapper interpreter);
}
