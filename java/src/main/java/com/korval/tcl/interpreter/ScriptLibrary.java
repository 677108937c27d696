package com.korval.tcl.interpreter;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Sets up Tcl's script library in an interpreter, as {@code Tcl_Init} does for {@code tclsh}:
 * finds the folder holding {@code init.tcl}, sets {@code tcl_library}, the encoding folder, and
 * sources {@code init.tcl}.
 */
final class ScriptLibrary {
    private ScriptLibrary() {}

    /**
     * Initialises the library from {@code explicit}, else the folder that the system property
     * {@value NativeTclWrapper#SCRIPT_LIBRARY_PROPERTY} names, else Tcl's compiled-in one.
     *
     * @throws IllegalStateException when the folder holds no {@code init.tcl}
     * @throws TclException when Tcl fails to read the library
     */
    static void init(NativeTclWrapper tcl, Path explicit) {
        Path folder = explicit;
        if (folder == null) {
            String property = System.getProperty(NativeTclWrapper.SCRIPT_LIBRARY_PROPERTY);
            if (property != null && !property.isEmpty()) {
                folder = Path.of(property);
            }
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
