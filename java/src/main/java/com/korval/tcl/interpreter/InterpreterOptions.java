package com.korval.tcl.interpreter;

import java.nio.file.Path;
import java.util.Objects;

/**
 * Settings for a new interpreter, given to
 * {@link NativeTclWrapper#NativeTclWrapper(InterpreterOptions)} or
 * {@link TclThread#start(InterpreterOptions)}. A mutable builder: each setter changes these
 * options and returns them. Not safe for use by several threads at once; the constructor reads
 * the settings when it runs, so later changes do not reach an interpreter already made.
 */
public final class InterpreterOptions {
    // Read by NativeTclWrapper's constructor.
    /** True or false when set; null: the default, the library where there is one. */
    Boolean initScriptLibrary;
    Path scriptLibrary;
    boolean allowExit;
    JavaObjectsInstaller javaObjects;
    Path nameOfExecutable;

    /**
     * System property giving, in milliseconds, how long the shutdown hooks of a JVM that Tcl's
     * own {@code exit} ends may take before the JVM halts (see {@link #allowExit(boolean)}).
     */
    public static final String EXIT_GRACE_PROPERTY = "korval.tcl.exitGraceMillis";

    /** The shutdown hooks' grace time, in milliseconds, when the property does not give one. */
    public static final long EXIT_GRACE_DEFAULT_MILLIS = 10_000;

    /** Options with every setting at its default. */
    public InterpreterOptions() {}

    /**
     * Gives the interpreter's scripts the {@code java} command, by which they drive the Java
     * classes and objects that {@code access} allows and exports: a
     * {@code com.korval.tcl.objects.JavaAccess} (see {@code com.korval.tcl.objects.JavaObjects}).
     * Without this setting, the default, scripts reach no Java.
     *
     * @param access the classes the scripts may use and the objects exported to them
     * @return these options, for chaining
     */
    public InterpreterOptions javaObjects(JavaObjectsInstaller access) {
        this.javaObjects = Objects.requireNonNull(access, "access must not be null");
        return this;
    }

    /**
     * Whether to initialise Tcl's script library in the new interpreter, as {@code Tcl_Init}
     * does for {@code tclsh}: {@code package require}, {@code clock}, the functions of
     * {@code expr} written in Tcl ({@code min}, {@code max}), the auto-loader and the rest of
     * {@code init.tcl}. The library is the one the jar carries (extracted into the per-user
     * cache), unless {@link #scriptLibrary(Path)} or the system property
     * {@value NativeTclWrapper#SCRIPT_LIBRARY_PROPERTY} names another folder.
     *
     * <p>Unset, an interpreter gets the library when there is one: as set with {@code true},
     * except that where no library can be found (a jar without it and no Tcl installed) the
     * interpreter is made without it and the reason is logged once per process through
     * {@link System.Logger} (level {@code WARNING}, logger
     * {@code com.korval.tcl.interpreter.ScriptLibrary}). {@code true} throws in that case;
     * {@code false} makes the interpreter without the library, for the fastest creation: about
     * 0.35 ms to make and close one on this project's test machine, against about 0.95 ms with
     * the library (sourcing {@code init.tcl}); the library's packages load later, on first use
     * ({@code clock} takes some 10 ms the first time in each interpreter).
     *
     * @param init whether to initialise the script library
     * @return these options, for chaining
     */
    public InterpreterOptions initScriptLibrary(boolean init) {
        this.initScriptLibrary = init;
        return this;
    }

    /**
     * Names the folder holding Tcl's {@code init.tcl}; implies {@code initScriptLibrary(true)}.
     *
     * @param folder the script library's folder
     * @return these options, for chaining
     */
    public InterpreterOptions scriptLibrary(Path folder) {
        this.scriptLibrary = Objects.requireNonNull(folder, "folder must not be null");
        this.initScriptLibrary = true;
        return this;
    }

    /**
     * Whether the script's {@code exit} is Tcl's own, which ends the whole JVM through
     * {@link System#exit(int)} (shutdown hooks run). Off by default: {@code exit} then ends
     * only the evaluation, which throws {@link TclExitException} with the status (see there).
     *
     * <p>Either way the interpreter's script has one {@code exit}: in every child interpreter
     * that it makes with {@code interp create}, at any depth, safe or not, {@code exit} (for
     * a safe child its hidden {@code exit}) calls the interpreter's own {@code exit}, and so
     * does the Thread extension's {@code thread::exit} once {@code package require Thread}
     * has loaded it into the interpreter or one of its children: a thread of the JVM is
     * never ended under it.
     *
     * <p>The threads that the Thread extension starts ({@code thread::create}, {@code tpool})
     * run interpreters that are not this library's: an {@code exit} there, also one sent with
     * {@code thread::send}, ends that thread only (as {@code thread::exit} does), once the
     * extension was loaded under an interpreter without this option; under interpreters that
     * all have it, it ends the JVM, as in {@code tclsh}.
     *
     * <p>An exit that ends the JVM gives its shutdown hooks a grace time, after which the JVM
     * halts ({@link Runtime#halt(int)}) with the exit's status: a hook that waits for Tcl work
     * which the exiting thread would have to do would otherwise hold the JVM for good. The grace
     * is {@value #EXIT_GRACE_DEFAULT_MILLIS} ms, or the milliseconds that the
     * system property {@value #EXIT_GRACE_PROPERTY} gives when the exit happens.
     *
     * @param allow whether {@code exit} may end the JVM
     * @return these options, for chaining
     */
    public InterpreterOptions allowExit(boolean allow) {
        this.allowExit = allow;
        return this;
    }

    /**
     * The program that {@code info nameofexecutable} names, for scripts that run their
     * interpreter again ({@code exec [info nameofexecutable] worker.tcl}). Tcl keeps one such
     * name for the whole process: making an interpreter with this option sets it for every
     * interpreter of the process, those made before included, until another one sets it again.
     * Without it the name is left as it is, empty unless something set it: the JVM has no
     * program that runs Tcl scripts. The program should take a script file and its arguments
     * as {@code tclsh} does, and read the script from standard input when given none. The
     * shell sets a launcher of its own (see {@code docs/shell.md}).
     *
     * @param program the program; a relative path is taken from the current folder
     * @return these options, for chaining
     */
    public InterpreterOptions nameOfExecutable(Path program) {
        this.nameOfExecutable = Objects.requireNonNull(program, "program must not be null").toAbsolutePath();
        return this;
    }
}
