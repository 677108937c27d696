package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Java that the library calls at awkward moments, and that uses Tcl or the wrapper there: a
 * handler on a thread of Tcl's that the JVM does not know, a handler run while the thread's Tcl
 * data is being finalised, work run while a thread ends with its wrapper open. Each case runs in
 * a child JVM of its own, on JDK 17 and the newest JDK, since a fault there ends the JVM.
 */
class AwkwardCallbackTest {

    /**
     * Runs in the child JVM: args[0] is the case; prints what the handlers saw, then END (but for
     * the thread's end, where what is seen comes after main).
     */
    public static void main(String[] args) throws Exception {
        String mode = args[0];
        if (mode.startsWith("foreign-")) {
            writesOnAThreadOfTcls(mode.substring("foreign-".length()));
        } else if (mode.equals("close-own")) {
            handlerClosesItsChannel();
        } else if (mode.equals("finalising")) {
            handlerUsesTclWhileTheThreadFinalises();
        } else if (mode.equals("thread-end")) {
            threadEndsWithItsWrapperOpen();
            return;       // the main thread's end closes the wrapper
        }
        System.out.println("END");
    }

    /**
     * A channel moved to a thread of the Thread extension: its handler runs there, on a thread
     * attached for the one write, and uses Tcl in the way named.
     */
    private static void writesOnAThreadOfTcls(String use) {
        List<String> got = Collections.synchronizedList(new ArrayList<>());
        Consumer<String> handler = text -> {
            switch (use) {
                case "values" -> TclValues.asInt("42");
                case "parser" -> {
                    try (NativeTclParser parser = new NativeTclParser()) {
                        parser.splitList("a b");
                    }
                }
                case "wrapper" -> {
                    try (NativeTclWrapper w = new NativeTclWrapper()) {
                        w.evalOrThrow("set x 1");
                    }
                }
                default -> throw new IllegalArgumentException(use);
            }
            got.add(text.strip());
        };
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(true))) {
            tcl.openOutputChannel("log", handler);
            tcl.evalOrThrow("package require Thread; set t [thread::create]; thread::transfer $t log;"
                    + " thread::send $t {puts log one; puts log two}; thread::release -wait $t");
        }
        System.out.println("got " + String.join(",", got));
    }

    /**
     * A handler closes its own channel in the middle of the write it was given; the channel
     * closes once the write is done, when the thread is idle next.
     */
    private static void handlerClosesItsChannel() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            List<String> got = new ArrayList<>();
            tcl.openOutputChannel("log", text -> {
                got.add(text.strip());
                if (got.size() == 1) {
                    System.out.println("close " + tcl.eval("close log").code());
                }
            });
            System.out.println("puts " + tcl.eval("puts log hello; puts log again").result());
            while (tcl.doOneEvent(0)) {
                // the idle close
            }
            System.out.println("got " + String.join(",", got));
            System.out.println("value " + tcl.evalOrThrow("expr {6 * 7}").result());
        }
    }

    /**
     * The last partial line of a redirected standard output is delivered as the thread's Tcl data
     * is finalised (its last interpreter closed), to a line handler that uses Tcl there (an
     * interpreter closed again, the one that values convert in, one kept open); the thread goes
     * on using them.
     */
    private static void handlerUsesTclWhileTheThreadFinalises() {
        NativeTclWrapper tcl = new NativeTclWrapper();
        NativeTclWrapper[] madeThere = {null};
        tcl.redirectStandardOutput(new LineOutput(line -> {
            try (NativeTclWrapper w = new NativeTclWrapper()) {
                System.out.println("line " + w.evalOrThrow("expr {" + line + " + 0}").result()
                        + " " + TclValues.asInt(line));
            }
            madeThere[0] = new NativeTclWrapper();
        }));
        tcl.evalOrThrow("puts -nonewline 42");
        tcl.close();
        System.out.println("closed");
        System.out.println("value " + TclValues.asInt("7"));
        try (NativeTclWrapper later = new NativeTclWrapper()) {
            NativeTclWrapper kept = madeThere[0];
            System.out.println("kept " + kept.evalOrThrow("after 1 {set ::done 1}; vwait ::done").isOk());
            kept.close();
            System.out.println("later " + later.evalOrThrow("expr {6 * 7}").result());
        }
    }

    /**
     * The main thread ends with its wrapper open: a partial line waits in a line handler, a
     * posted task writes to standard error, another fails.
     */
    private static void threadEndsWithItsWrapperOpen() {
        NativeTclWrapper tcl = new NativeTclWrapper();
        tcl.redirectStandardOutput(new LineOutput(line -> System.out.println("line " + line)));
        tcl.redirectStandardError(text -> {
            if (!text.isBlank()) {
                System.out.println("err " + text);
            }
        });
        tcl.evalOrThrow("puts -nonewline partial");
        tcl.post(() -> tcl.evalOrThrow("puts stderr {from a task}"));
        tcl.post(() -> {
            throw new IllegalStateException("a task failed as its thread ended");
        });
    }

    @ParameterizedTest
    @ValueSource(strings = {"foreign-values", "foreign-parser", "foreign-wrapper", "close-own", "finalising",
        "thread-end"})
    void handlersThatUseTclAtAwkwardMomentsWork(String mode) throws Exception {
        List<String> expected = switch (mode) {
            case "finalising" -> List.of("line 42 42", "closed", "value 7", "kept true", "later 42", "END");
            case "thread-end" -> List.of("err from a task", "line partial");
            case "close-own" -> List.of("close 0", "puts can not find channel named \"log\"", "got hello,",
                    "value 42", "END");
            default -> List.of("got one,,two,", "END");
        };
        TestSupport.onBothJdks(java -> {
            TestSupport.Run run = TestSupport.run(List.of(java, "-Xcheck:jni",
                    "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary(),
                    "-cp", TestSupport.testClasspath(), AwkwardCallbackTest.class.getName(), mode));
            run.assertNoJniProblem().assertStatus(0);
            List<String> lines = run.output.lines()
                    .filter(l -> l.matches("(got|line|value|err|kept|later|close|puts) .*|closed|END")).toList();
            assertEquals(expected, lines, java + ": " + run.output);
            if (mode.equals("thread-end")) {
                assertTrue(run.output.contains("IllegalStateException: a task failed as its thread ended"),
                        java + ": " + run.output);
            }
        });
    }
}
