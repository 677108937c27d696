package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The channel procedures call Java only with the calling thread's own JNI environment and
 * through identifiers that exist. Each case runs in a child JVM, where a JNI fault ends that
 * JVM and fails the case.
 */
class ChannelCallbackTest {

    /**
     * Runs in a child JVM: moves channels to threads of Tcl's Thread extension, which the JVM
     * does not know, writes to them there, and closes one there and the other by ending its
     * thread. Prints what each handler received and on which kind of thread.
     */
    public static void main(String[] args) {
        List<String> got = Collections.synchronizedList(new ArrayList<>());
        try (NativeTclWrapper tcl = new NativeTclWrapper(
                new InterpreterOptions().initScriptLibrary(true))) {
            tcl.openOutputChannel("closed", text -> got.add("closed:" + text + ":" + where()));
            tcl.openOutputChannel("ended", text -> got.add("ended:" + text + ":" + where()));
            tcl.evalOrThrow("package require Thread");
            tcl.evalOrThrow("set a [thread::create]; thread::transfer $a closed; "
                    + "thread::send $a {puts -nonewline closed [string repeat x 5000]\\u00e9; "
                    + "puts -nonewline closed done; close closed}");
            tcl.evalOrThrow("set b [thread::create]; thread::transfer $b ended; "
                    + "thread::send $b {puts -nonewline ended one}; "
                    + "thread::send $b {puts -nonewline ended two}; thread::release -wait $b");
            tcl.evalOrThrow("thread::release -wait $a");
            tcl.evalOrThrow("puts -nonewline stdout {}");
        }
        got.forEach(System.out::println);
        System.out.println("END");
    }

    private static String where() {
        return Thread.currentThread().isDaemon() ? "daemon" : "java";
    }

    @Test
    void aChannelMovedToAThreadTheJvmDoesNotKnowDeliversThereAndCloses() throws Exception {
        TestSupport.Run run = TestSupport.runJava(TestSupport.testClasspath(),
                List.of("-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()),
                ChannelCallbackTest.class.getName()).assertNoJniProblem().assertStatus(0);
        List<String> lines = run.output.lines()
                .filter(l -> l.matches("(closed|ended):.*|END")).toList();
        assertEquals(List.of(
                "closed:" + "x".repeat(4096) + ":daemon",
                "closed:" + "x".repeat(5000 - 4096) + "\u00e9:daemon",
                "closed:done:daemon",
                "ended:one:daemon",
                "ended:two:daemon",
                "END"), lines, run.output);
    }

    /** A wrapper class without printOutput: initIds0 accepts it and writes are skipped. */
    private static final String WITHOUT_PRINT_OUTPUT = String.join("\n",
            "package com.korval.tcl.interpreter;",
            "public class NativeTclWrapper {",
            "  public static final class TclResult {",
            "    final String result;",
            "    TclResult(String result) { this.result = result; }",
            "  }",
            "  private long interpreterPointer;",
            "  private long tclThreadPointer;",
            "  private String resultString;",
            "  private static native void initIds0();",
            "  private native void createInterpreter0();",
            "  private native void deleteInterpreter0();",
            "  private native TclResult eval1(String script, int flags);",
            "  private native void setupTclOutputChannel0(String name, int id);",
            "  private TclResult createResult(int c, String r, String[] o) { return new TclResult(r); }",
            "  private String runProc(int id, String[] words) { return null; }",
            "  private void traceCommand(int l, String c, String[] w) {}",
            "  public static void main(String[] args) {",
            "    System.load(System.getProperty(\"korval.test.nativeLibrary\"));",
            "    initIds0();",
            "    NativeTclWrapper w = new NativeTclWrapper();",
            "    w.createInterpreter0();",
            "    w.setupTclOutputChannel0(\"named\", 9);",
            "    w.setupTclOutputChannel0(\"stdout\", 2);",
            "    TclResult r = w.eval1(\"puts named text; puts text; close named; set done 1\", 0);",
            "    System.out.println(\"EVAL \" + r.result);",
            "    w.deleteInterpreter0();",
            "    System.out.println(\"DELETED\");",
            "  }",
            "}",
            "");

    @Test
    void writesAreSkippedWhenTheClassHasNoPrintOutput(@TempDir Path dir) throws Exception {
        TestSupport.Run run = TestSupport.runWrapperVariant(dir, WITHOUT_PRINT_OUTPUT);
        assertEquals(List.of("EVAL 1", "DELETED"),
                run.output.lines().filter(l -> l.matches("EVAL .*|DELETED")).toList(), run.output);
    }
}
