package com.korval.tcl.internal;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;

/**
 * The Tcl scripts that the classes evaluate. Each is a file of its own in the source tree's
 * {@code tcl/} folder, where a native program can embed the same text at build time; the build
 * puts them into the jar beside this class.
 */
public final class TclScripts {
    private TclScripts() {}

    /**
     * The text of one of the scripts.
     *
     * @param name the script's file name, e.g. {@code sandbox.tcl}
     * @return the script, as the file holds it (UTF-8)
     * @throws IllegalStateException when the jar lacks the script (a broken build)
     */
    public static String text(String name) {
        try (InputStream in = TclScripts.class.getResourceAsStream(name)) {
            if (in == null) {
                throw new IllegalStateException("the jar lacks the Tcl script " + name);
            }
            return new String(in.readAllBytes(), StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot read the Tcl script " + name, e);
        }
    }
}
