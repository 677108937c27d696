package com.korval.tcl.isolation;

import com.korval.tcl.internal.BundledTclLibrary;
import com.korval.tcl.internal.ClockNames;
import com.korval.tcl.internal.WorkerProgram;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * What a worker is started with: the options that its command line carries. Workers of equal
 * setups are alike until a sandbox takes one, so the pool's spares serve any sandbox whose
 * setup is the pool's.
 *
 * @param memoryLimit the address space the worker may have, in bytes
 * @param acceptWeakerWalls whether the worker may run where the kernel refuses its filter
 * @param locale the locale of the sandbox's {@code clock}, as msgcat names it
 */
record WorkerSetup(long memoryLimit, boolean acceptWeakerWalls, String locale) {
    /**
     * System property that starts workers without the address-space limit: for the sanitizer
     * build's tests only (the sanitizer reserves terabytes of address space).
     */
    static final String NO_ADDRESS_LIMIT_PROPERTY = "korval.tcl.workerNoAddressLimit";

    /** System property naming Tcl's script library folder, as the interpreters take it. */
    private static final String SCRIPT_LIBRARY_PROPERTY = "korval.tcl.scriptLibrary";

    /** The setup of a sandbox with these options, in the JVM's locale now. */
    static WorkerSetup of(IsolationOptions options) {
        return new WorkerSetup(options.memoryLimit(), options.acceptWeakerWalls(),
                ClockNames.locale(Locale.getDefault()));
    }

    /** The pool's setup: the default options', in the JVM's locale now. */
    static WorkerSetup pooled() {
        return of(IsolationOptions.defaults());
    }

    /**
     * The worker's command line.
     *
     * @throws IllegalStateException when the worker program or Tcl's script library is not
     *     there
     */
    List<String> command() {
        List<String> words = new ArrayList<>(List.of(WorkerProgram.path().toString(),
                "--parent-pid", Long.toString(ProcessHandle.current().pid()),
                "--library", scriptLibrary().toString(),
                "--memory-limit", Long.toString(memoryLimit),
                "--locale", locale));
        if (acceptWeakerWalls) {
            words.add("--accept-weaker-walls");
        }
        if (Boolean.getBoolean(NO_ADDRESS_LIMIT_PROPERTY)) {
            words.add("--no-address-limit");
        }
        return words;
    }

    /** Tcl's script library for the workers, once found. */
    private static Path scriptLibrary;

    /**
     * Tcl's script library for the workers: the folder the system property names, else the
     * jar's copy in the per-user cache; looked for again after a failure.
     */
    private static synchronized Path scriptLibrary() {
        if (scriptLibrary != null) {
            return scriptLibrary;
        }
        String property = System.getProperty(SCRIPT_LIBRARY_PROPERTY);
        if (property != null && !property.isEmpty()) {
            return scriptLibrary = Path.of(property).toAbsolutePath();
        }
        BundledTclLibrary bundled = BundledTclLibrary.find();
        if (bundled == null) {
            throw new IllegalStateException("the jar carries no Tcl script library for this platform,"
                    + " which the isolated sandbox's worker needs: set -D" + SCRIPT_LIBRARY_PROPERTY
                    + " to the folder of Tcl's script library");
        }
        return scriptLibrary = bundled.libraryFolder();
    }
}
