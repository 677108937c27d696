package com.korval.tcl.interpreter;

import com.korval.tcl.internal.BundledTclLibrary;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Tcl's script library: the process's, which every interpreter that Tcl initialises itself uses
 * (children of {@code interp create}, the Thread extension's), and its set-up in an interpreter
 * of ours, as {@code Tcl_Init} does for {@code tclsh}: finds the folder holding {@code init.tcl},
 * sets {@code tcl_library}, the encoding folder, and sources {@code init.tcl}.
 *
 * <p>The process's library is the folder that the system property
 * {@value NativeTclWrapper#SCRIPT_LIBRARY_PROPERTY} names, else the jar's copy, extracted into
 * the per-user cache (see {@link BundledTclLibrary}); a jar without one leaves Tcl's compiled-in
 * folder.
 */
final class ScriptLibrary {
    /** The process's library; null when Tcl's compiled-in one is used or none could be had. */
    private static Path processLibrary;

    /** Why the jar's library could not be had; null when it could, or the jar carries none. */
    private static IllegalStateException processFailure;

    /** Whether a missing library was logged (once per process). */
    private static final AtomicBoolean MISSING_LOGGED = new AtomicBoolean();

    private ScriptLibrary() {}

    /**
     * Points the process's Tcl at its script library, once, before its first interpreter.
     * Failing to extract the jar's copy is kept for the interpreters that ask for the library;
     * interpreters without it still work.
     *
     * @throws UnsatisfiedLinkError when the native library's Tcl is not of the jar's library's
     *     version
     */
    static void setUpProcess() {
        String property = System.getProperty(NativeTclWrapper.SCRIPT_LIBRARY_PROPERTY);
        if (property != null && !property.isEmpty()) {
            processLibrary = Path.of(property).toAbsolutePath();
            NativeTclWrapper.useScriptLibrary0(processLibrary.toString(), null);
            return;
        }
        BundledTclLibrary bundled;
        try {
            bundled = BundledTclLibrary.find();
        } catch (IllegalStateException e) {
            processFailure = e;
            return;
        }
        if (bundled == null) {
            return;
        }
        String running = NativeTclWrapper.useScriptLibrary0(null, bundled.patchLevel());
        if (running != null) {
            throw BundledTclLibrary.versionMismatch(running, bundled.patchLevel());
        }
        try {
            processLibrary = bundled.libraryFolder();
        } catch (IllegalStateException e) {
            processFailure = e;
            return;
        }
        NativeTclWrapper.useScriptLibrary0(processLibrary.toString(), null);
    }

    /**
     * Initialises the script library in a new interpreter when one is found; else leaves the
     * interpreter without it and logs why, the first time in the process.
     */
    static void initWhereFound(NativeTclWrapper tcl) {
        String missing = null;
        if (processLibrary == null && processFailure != null) {
            missing = processFailure.getMessage();
        } else if (processLibrary == null) {
            Path folder = Path.of(tcl.evalOrThrow("::tcl::pkgconfig get scriptdir,runtime").result());
            if (!Files.isRegularFile(folder.resolve("init.tcl"))) {
                missing = "neither the jar nor " + folder + " holds Tcl's script library";
            }
        }
        if (missing == null) {
            init(tcl, null);
        } else if (MISSING_LOGGED.compareAndSet(false, true)) {
            System.getLogger(ScriptLibrary.class.getName()).log(System.Logger.Level.WARNING,
                    "interpreters are made without Tcl's script library (no clock, package"
                    + " require, min/max): " + missing);
        }
    }

    /**
     * Initialises the library from {@code explicit}, else the process's library, else Tcl's
     * compiled-in one.
     *
     * @throws IllegalStateException when the folder holds no {@code init.tcl}, or the jar's
     *     library could not be extracted
     * @throws TclException when Tcl fails to read the library
     */
    static void init(NativeTclWrapper tcl, Path explicit) {
        Path folder = explicit;
        if (folder == null) {
            folder = processLibrary;
        }
        if (folder == null && processFailure != null) {
            throw new IllegalStateException(processFailure.getMessage(), processFailure);
        }
        if (folder == null) {
            folder = Path.of(tcl.evalOrThrow("::tcl::pkgconfig get scriptdir,runtime").result());
        }
        if (!Files.isRegularFile(folder.resolve("init.tcl"))) {
            throw new IllegalStateException("Tcl's script library is not in " + folder
                    + " (no init.tcl); set " + NativeTclWrapper.SCRIPT_LIBRARY_PROPERTY
                    + " or InterpreterOptions.scriptLibrary to its folder");
        }
        tcl.setVar("tcl_library", folder.toString());
        // The same steps as Tcl_Init once tcl_library is known, with the path given as a list
        // element so that no character of it is taken as Tcl syntax.
        tcl.evalOrThrow("encoding dirs [list [file join $tcl_library encoding]]\n"
                + "source [file join $tcl_library init.tcl]");
    }
}
