package com.korval.tcl.internal;

import com.korval.tcl.interpreter.NativeTclWrapper;

/**
 * A child JVM's program for the loader's tests: loads the library, shows that it works and
 * where it came from ({@code loaded 42 from cache FILE}), then, given {@code wait}, waits
 * until its standard input ends or it is killed.
 */
public final class LoadAndWait {
    private LoadAndWait() {}

    public static void main(String[] args) throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            System.out.println("loaded " + tcl.evalOrThrow("expr {6 * 7}").result() + " from "
                    + NativeLibrary.loadedFrom());
        }
        System.out.flush();
        if (args.length > 0 && args[0].equals("wait")) {
            while (System.in.read() >= 0) {
                // until the end of input
            }
        }
    }
}
