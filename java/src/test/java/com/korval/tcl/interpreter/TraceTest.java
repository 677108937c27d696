package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class TraceTest extends WithInterpreter {
    private final List<String> seen = new ArrayList<>();

    private void record(int level, String command, String[] words) {
        seen.add(level + " " + command + " => " + String.join("|", words));
    }

    @Test
    void levelOneReportsEachCommandAsWrittenAndAsSubstituted() {
        tcl.evalOrThrow("set n 4");
        tcl.installTrace(1, false, this::record);
        tcl.evalOrThrow("set x [expr {$n * 2}]\nputs -nonewline \"\"; list $x {a b}");
        assertEquals(List.of(
                "1 set x [expr {$n * 2}] => set|x|8",
                "1 puts -nonewline \"\" => puts|-nonewline|",
                "1 list $x {a b} => list|8|a b"), seen);
    }

    private static final String PROCS = "proc leaf {v} {set r $v; return $r}\n"
            + "proc mid {v} {leaf [string toupper $v]}\n";

    /**
     * Procedure bodies are traced to the depth asked for; level 0 or less means every depth. The
     * ensemble {@code string} passes its subcommand on one level down, under its real name.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "1 | 1 mid x",
        "2 | 1 mid x;2 string toupper $v;2 leaf [string toupper $v]",
        "0 | 1 mid x;2 string toupper $v;3 ::tcl::string::toupper x;2 leaf [string toupper $v];3 set r $v;3 return $r",
        "-1 | 1 mid x;2 string toupper $v;3 ::tcl::string::toupper x;2 leaf [string toupper $v];3 set r $v;3 return $r"})
    void levelsLimitTheDepth(int level, String expected) {
        tcl.evalOrThrow(PROCS);
        tcl.installTrace(level, false, (l, c, w) -> seen.add(l + " " + c));
        assertEquals("X", tcl.evalOrThrow("mid x").result());
        assertEquals(List.of(expected.split(";")), seen);
    }

    @Test
    void inlineCompilationHidesCompiledCommandsInsideProcedures() {
        tcl.evalOrThrow(PROCS);
        tcl.installTrace(0, true, (l, c, w) -> seen.add(l + " " + c));
        tcl.evalOrThrow("mid x");
        // string toupper, set and return are compiled inline; the procedure calls are not.
        assertEquals(List.of("1 mid x", "2 leaf [string toupper $v]"), seen);
    }

    @Test
    void throwingListenerAndCallsFromInsideIt() {
        tcl.installTrace(1, false, (l, c, w) -> {
            seen.add(c);
            if (w[0].equals("set")) {
                assertNull(tcl.getVar("never"));       // an entry call from inside the trace
                throw new IllegalStateException("ignored");
            }
        });
        assertEquals("3", tcl.evalOrThrow("set a 1; set b 2; expr {$a + $b}").result());
        assertEquals(List.of("set a 1", "set b 2", "expr {$a + $b}"), seen);
    }

    @Test
    void javaCommandsAndNestedEvaluationsAreTracedWithTheirLevels() {
        tcl.registerCommand("j", w -> tcl.evalOrThrow("set inner " + w[1]).result());
        tcl.installTrace(0, false, (l, c, w) -> seen.add(l + " " + c));
        tcl.evalOrThrow("j 5; set after 1");
        assertEquals(List.of("1 j 5", "2 set inner 5", "1 set after 1"), seen);
    }

    @Test
    void installRemoveAndReinstall() {
        tcl.removeTrace();                               // none installed: quiet
        tcl.installTrace(1, false, this::record);
        assertThrows(IllegalStateException.class, () -> tcl.installTrace(1, true, (l, c, w) -> { }));
        tcl.evalOrThrow("set a 1");
        assertEquals(1, seen.size());                   // the first trace stayed
        tcl.removeTrace();
        tcl.evalOrThrow("set a 2");
        assertEquals(1, seen.size());
        tcl.installTrace(1, true, this::record);
        tcl.evalOrThrow("set a 3");
        assertEquals(2, seen.size());
        assertTrue(seen.get(1).startsWith("1 set a 3"));
    }

    /**
     * Its oracle is {@code -Xcheck:jni}: the JVM warns when a native frame holds more local
     * references than it asked for, and the test runner fails on that warning. The assertions
     * only show that the work was done.
     */
    @Test
    void aLongTracedLoopLeavesNoReferenceBehind() {
        int[] count = {0};
        tcl.installTrace(0, false, (l, c, w) -> count[0]++);
        tcl.evalOrThrow("for {set i 0} {$i < 20000} {incr i} {lappend l a b c d e f g h i j k l m n o p q r}");
        assertTrue(count[0] > 40_000, String.valueOf(count[0]));
    }
}
