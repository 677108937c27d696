package com.korval.tcl.bench;

/**
 * The C side of the benchmarks: natives of the bench-only library {@code libbridge_cbench.so},
 * which do the same operations as the bridge straight through Tcl's C API. Timed natives return
 * nanoseconds of the clock behind {@link System#nanoTime()}, measured inside C, after their
 * arguments have been converted.
 */
final class CBench {
    /** System property naming the bench library file. */
    static final String LIBRARY_PROPERTY = "korval.bench.cbenchLibrary";

    static {
        System.load(System.getProperty(LIBRARY_PROPERTY));
    }

    private CBench() {}

    /** A plain interpreter with the string command {@code echo}, which returns its first argument. */
    static native long create0();

    static native void delete0(long interp);

    static native int eval0(long interp, String script);

    static native String result0(long interp);

    /**
     * Tcl_EvalEx of the script (with its length) n times, each followed by reading the result
     * object's text.
     */
    static native long timeEvalRepeated0(long interp, String script, int n);

    static native long timeEval0(long interp, String script);

    static native void installTrace0(long interp, int level, boolean allowInlineCompilation);

    static native void removeTrace0(long interp);

    static native long tracedCommands0(long interp);

    /** An unbuffered channel that counts the bytes written to it. */
    static native void openCountingChannel0(long interp);

    /** Times the script with the counting channel as the thread's standard output. */
    static native long timeEvalWithStdout0(long interp, String script);

    static native long bytesWritten0(long interp);

    static native void setParseInput0(String[] texts);

    /** Parses every text given to setParseInput0; counts gets commands and tokens. */
    static native long timeParseAll0(long[] counts);

    /** Fills latencies with wake-up latencies, one event every gapMicros. */
    static native void wakeLatencies0(long[] latencies, int gapMicros);

    /**
     * Fills latencies with cancel latencies: Tcl_CancelEval stopping a runaway evaluation on
     * another thread, delayMicros after it began.
     */
    static native void cancelLatencies0(long[] latencies, int delayMicros);

    /** Evaluates a set-up script on the C side, failing loudly. */
    static void evalOrThrow(long interp, String script) {
        if (eval0(interp, script) != 0) {
            throw new IllegalStateException("C side: " + script + ": " + result0(interp));
        }
    }
}
