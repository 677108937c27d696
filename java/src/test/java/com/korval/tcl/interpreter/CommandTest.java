package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class CommandTest extends WithInterpreter {

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 2, 15, 16, 17, 40, 300})
    void anyNumberOfWordsArriveSubstitutedWithTheNameFirst(int args) {
        List<String[]> seen = new ArrayList<>();
        tcl.registerCommand("words", w -> {
            seen.add(w);
            return String.valueOf(w.length);
        });
        tcl.setVar("v", "déjà 日本 \uD83D\uDE00");
        StringBuilder script = new StringBuilder("words");
        for (int i = 0; i < args; i++) {
            script.append(i % 2 == 0 ? " [expr {" + i + " * 2}]" : " $v");
        }
        assertEquals(String.valueOf(args + 1), tcl.evalOrThrow(script.toString()).result());
        String[] w = seen.get(0);
        assertEquals("words", w[0]);
        for (int i = 0; i < args; i++) {
            assertEquals(i % 2 == 0 ? String.valueOf(i * 2) : "déjà 日本 \uD83D\uDE00", w[i + 1]);
        }
    }

    @Test
    void nameAsInvokedAndResultText() {
        tcl.eval("namespace eval ns {}");
        tcl.registerCommand("::ns::greet", w -> "hello " + w[1] + " from " + w[0]);
        assertEquals("hello world from ns::greet", tcl.evalOrThrow("ns::greet world").result());
        assertEquals("hello x from ::ns::greet", tcl.evalOrThrow("::ns::greet x").result());
        tcl.registerCommand("nothing", w -> null);
        TclResult r = tcl.eval("set r before; set r [nothing]");
        assertEquals(NativeTclWrapper.TCL_OK, r.code());
        assertEquals("", r.result());
    }

    @ParameterizedTest
    @CsvSource({"java, boom, boom", "java-null, , error", "tcl, tcl message, tcl message",
        "exit-shaped, exit 3, exit 3"})
    void thrownExceptionsBecomeTclErrorsWithTheirMessage(String kind, String message, String expected) {
        tcl.registerCommand("fail", w -> {
            switch (kind) {
                case "tcl": throw new TclException(message);
                case "java-null": throw new IllegalStateException();
                default: throw new java.io.IOException(message);
            }
        });
        TclResult r = tcl.eval("fail now");
        assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
        assertEquals(expected, r.result());
        assertTrue(r.errorInfo().contains("fail now"), r.errorInfo());
        assertEquals("caught: " + expected, tcl.evalOrThrow("catch {fail} m; set _ \"caught: $m\"").result());
    }

    @Test
    void aCommandMayUnregisterItselfAndItsResultStillCounts() {
        tcl.registerCommand("once", w -> {
            tcl.unregisterCommand("once");
            return "only once";
        });
        assertEquals("only once", tcl.evalOrThrow("once").result());
        assertEquals("", tcl.evalOrThrow("info commands once").result());
        TclResult again = tcl.eval("once");
        assertEquals("invalid command name \"once\"", again.result());
    }

    @Test
    void builtInsCanBeReplacedAndUnregistered() {
        // Without the script library, whose unknown procedure would call the missing set.
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
            tcl.registerCommand("set", w -> "java set " + String.join(",", w));
            assertEquals("java set set,a,1", tcl.evalOrThrow("set a 1").result());
            tcl.unregisterCommand("set");
            assertEquals("invalid command name \"set\"", tcl.eval("set a 1").result());
            tcl.unregisterCommand("string");
            assertEquals("", tcl.evalOrThrow("info commands string").result());
            tcl.unregisterCommand("no-such-command");
        }
    }

    @Test
    void replacingAndUnregisteringLeaveTheOthersInPlace() {
        for (int i = 0; i < 5; i++) {
            int n = i;
            tcl.registerCommand("c" + i, w -> "c" + n);
        }
        tcl.registerCommand("c2", w -> "new c2");
        tcl.unregisterCommand("c0");
        assertEquals("c1 {new c2} c3 c4", tcl.evalOrThrow("list [c1] [c2] [c3] [c4]").result());
        assertEquals("", tcl.evalOrThrow("info commands c0").result());
        // Registering one name again and again reuses what it had.
        for (int i = 0; i < 10_000; i++) {
            int n = i;
            tcl.registerCommand("again", w -> String.valueOf(n));
        }
        assertEquals("9999", tcl.evalOrThrow("again").result());
    }

    @Test
    void aRenamedCommandKeepsWorkingUntilItsRegistrationEnds() {
        tcl.registerCommand("orig", w -> "from orig as " + w[0]);
        tcl.evalOrThrow("rename orig moved");
        assertEquals("from orig as moved", tcl.evalOrThrow("moved").result());
        tcl.registerCommand("orig", w -> "second");
        // The name's first registration has ended: the moved command must not reach the second.
        TclResult r = tcl.eval("moved");
        assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
        assertEquals("Java command \"moved\" is no longer registered", r.result());
        assertEquals("second", tcl.evalOrThrow("orig").result());
    }

    /**
     * However Tcl deletes a Java command, the wrapper lets go of the Java object; a command that
     * is only renamed stays registered.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "rename j {}                                          | true",
        "rename j k; rename k {}                              | true",
        "namespace eval ns {}; rename j ns::j; namespace delete ns | true",
        "proc j {} {return tcl}                               | true",
        "interp alias {} j {} list                            | true",
        "rename j k                                           | false",
    })
    void aCommandThatTclDeletesIsReleased(String script, boolean released) throws Exception {
        TclCommand command = new TclCommand() {
            @Override
            public String call(String[] w) {
                return "java";
            }
        };
        java.lang.ref.WeakReference<TclCommand> ref = new java.lang.ref.WeakReference<>(command);
        tcl.registerCommand("j", command);
        command = null;
        tcl.evalOrThrow(script);
        for (int i = 0; i < 20 && ref.get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        assertEquals(released, ref.get() == null, "Java command released after: " + script);
        if (!released) {
            assertEquals("java", tcl.evalOrThrow("k").result());
        }
        // The name takes a new registration as usual.
        tcl.registerCommand("j", w -> "again");
        assertEquals("again", tcl.evalOrThrow("j").result());
    }

    @Test
    void aCommandThatDeletesItselfThroughAScriptCompletes() {
        tcl.registerCommand("once", w -> {
            tcl.evalOrThrow("rename once {}");
            return "last words";
        });
        assertEquals("last words", tcl.evalOrThrow("once").result());
        assertEquals("", tcl.evalOrThrow("info commands once").result());
        // Replaced from inside itself: the new command takes over at once.
        tcl.registerCommand("swap", w -> {
            tcl.registerCommand("swap", v -> "second");
            return "first";
        });
        assertEquals("first second", tcl.evalOrThrow("list [swap] [swap]").result());
    }

    /** An entry call from inside a callback must leave the outer call's later callbacks working. */
    @Test
    void nestedEvaluationsThroughJavaCommands() {
        List<String> log = new ArrayList<>();
        tcl.registerCommand("inner", w -> {
            log.add("inner " + w[1]);
            return "<" + w[1] + ">";
        });
        tcl.registerCommand("outer", w -> {
            log.add("outer " + w[1]);
            String r = tcl.evalOrThrow("inner [inner " + w[1] + "]").result();
            tcl.setVar("fromOuter", r);
            return r + tcl.getVar("fromOuter").length();
        });
        TclResult r = tcl.evalOrThrow("set a [outer x]; set b [inner after]; set c [outer y]; list $a $b $c");
        assertEquals("<<x>>5 <after> <<y>>5", r.result());
        assertEquals(List.of("outer x", "inner x", "inner <x>", "inner after", "outer y", "inner y",
                "inner <y>"), log);
    }

    @Test
    void errorsOfNestedEvaluationsPropagateAsTclErrors() {
        tcl.registerCommand("run", w -> tcl.evalOrThrow(w[1]).result());
        TclResult r = tcl.eval("proc p {} { run {error deep} }; p");
        assertEquals("deep", r.result());
        assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
        assertEquals("7", tcl.evalOrThrow("run {expr 3 + 4}").result());
    }

    /**
     * Local references left behind per call show under {@code -Xcheck:jni} (the JVM's warning
     * fails the run); global ones as the heap's growth measured here.
     */
    @Test
    void aHundredThousandCallsInOneEvaluationLeaveNoReferenceBehind() {
        int[] calls = {0};
        tcl.registerCommand("add", w -> {
            calls[0]++;
            return String.valueOf(Integer.parseInt(w[1]) + Integer.parseInt(w[2]));
        });
        Runtime rt = Runtime.getRuntime();
        tcl.evalOrThrow("for {set i 0} {$i < 1000} {incr i} {add $i 1}");
        System.gc();
        long before = rt.totalMemory() - rt.freeMemory();
        TclResult r = tcl.evalOrThrow("set s 0; for {set i 0} {$i < 100000} {incr i} {set s [add $s 1]}; set s");
        assertEquals("100000", r.result());
        assertEquals(101_000, calls[0]);
        System.gc();
        long after = rt.totalMemory() - rt.freeMemory();
        assertTrue(after - before < 16 << 20, "heap grew by " + (after - before));
    }

    @Test
    void commandsOfTwoInterpretersStayApart() {
        try (NativeTclWrapper other = new NativeTclWrapper()) {
            tcl.registerCommand("who", w -> "first");
            other.registerCommand("who", w -> "second");
            tcl.registerCommand("ask", w -> other.evalOrThrow("who").result() + "+" + tcl.evalOrThrow("who").result());
            assertEquals("second+first", tcl.evalOrThrow("ask").result());
            other.unregisterCommand("who");
            assertEquals("first", tcl.evalOrThrow("who").result());
        }
    }
}
