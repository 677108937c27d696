package com.korval.tcl.interpreter;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The Java side of tests/jvm/attached_threads.cpp, whose threads the JVM did not make: they
 * attach, leave a wrapper open, detach, and do it again.
 */
public final class AttachedThreads {
    private static final List<NativeTclWrapper> LEFT_OPEN = new ArrayList<>();

    private AttachedThreads() {}

    /**
     * Called by an attached thread: makes a wrapper, writes to its redirected standard output
     * (through the environment kept for the thread, which must be this attachment's) and
     * leaves it open, and converts a value, which leaves the thread's conversion interpreter
     * open too.
     */
    public static void leaveWrapperOpen() {
        NativeTclWrapper tcl = new NativeTclWrapper();
        tcl.eval("set x 1");
        List<String> out = new ArrayList<>();
        tcl.redirectStandardOutput(out::add);
        tcl.eval("puts attached; puts attached");
        if (!out.equals(List.of("attached", "\n", "attached", "\n"))) {
            throw new AssertionError("output on an attached thread: " + out);
        }
        if (!TclValues.asList("a {b c}").equals(List.of("a", "b c"))) {
            throw new AssertionError("a list split wrongly on an attached thread");
        }
        synchronized (LEFT_OPEN) {
            LEFT_OPEN.add(tcl);
        }
    }

    /** What went wrong, or null: every wrapper is closed and new TclThreads receive work. */
    public static String check() throws Exception {
        synchronized (LEFT_OPEN) {
            for (int i = 0; i < LEFT_OPEN.size(); i++) {
                if (!LEFT_OPEN.get(i).isClosed()) {
                    return "wrapper " + i + " of " + LEFT_OPEN.size()
                            + " is still open after its thread detached";
                }
            }
        }
        for (int i = 0; i < 10; i++) {
            TclThread tcl = TclThread.start();
            try {
                String r = tcl.eval("expr {6 * 7}").get(10, TimeUnit.SECONDS).result();
                if (!r.equals("42")) {
                    return "TclThread " + i + " answered " + r;
                }
            } catch (TimeoutException e) {
                return "TclThread " + i + ": the work submitted to it never ran";
            }
            tcl.close();
        }
        return null;
    }
}
