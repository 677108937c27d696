package com.korval.tcl.interpreter;

import com.korval.tcl.isolation.IsolatedSandbox;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The Java side of tests/jvm/attached_threads.cpp, whose threads the JVM did not make: they
 * attach, leave a wrapper open, detach, and do it again. The first also makes an isolated
 * sandbox, whose worker must outlive the thread that made it.
 */
public final class AttachedThreads {
    private static final List<NativeTclWrapper> LEFT_OPEN = new ArrayList<>();

    /** Made by the first attached thread; guarded by LEFT_OPEN. */
    private static IsolatedSandbox isolated;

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
            if (isolated == null) {
                isolated = new IsolatedSandbox();
                isolated.eval("set made [string repeat attached 1]");
            }
        }
    }

    /** What went wrong, or null: every wrapper is closed and new TclThreads receive work. */
    public static String check() throws Exception {
        synchronized (LEFT_OPEN) {
            try (IsolatedSandbox box = isolated) {
                String made = box.eval("set made").result();
                if (!made.equals("attached")) {
                    return "the isolated sandbox made on an attached thread answered " + made;
                }
            } catch (RuntimeException e) {
                return "the isolated sandbox made on an attached thread failed after the thread ended: " + e;
            }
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
