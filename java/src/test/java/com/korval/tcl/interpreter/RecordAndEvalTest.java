package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/** recordAndEval: a command evaluated as tclsh's loop evaluates what it reads, and misuse. */
class RecordAndEvalTest {

    /** Recorded in the history, evaluated at the global level even from inside a procedure. */
    @Test
    void recordsAndEvaluatesAtTheGlobalLevel() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.registerCommand("fromJava", words -> tcl.recordAndEval("set x [info level]").result());
            assertEquals("0", tcl.recordAndEval("proc p {} {set x local; fromJava}; p").result());
            assertEquals("0", tcl.getVar("x"));
            assertEquals("7", tcl.recordAndEval("expr {3 + 4}").result());
            assertEquals("expr {3 + 4}", tcl.evalOrThrow("history event 0").result());
            assertEquals("boom", tcl.recordAndEval("error boom").result());
        }
    }

    /** Compiled: a command's brackets take no level of the recursion limit. */
    @Test
    void bracketsTakeNoLevel() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            String nested = "interp recursionlimit {} 3; list [list [list [list 1]]]";
            assertEquals("1", tcl.recordAndEval(nested).result());
            assertEquals("too many nested evaluations (infinite loop?)", tcl.eval(nested).result());
        }
    }

    @Test
    void refusesMisuse() throws Throwable {
        NativeTclWrapper tcl = new NativeTclWrapper();
        assertThrows(NullPointerException.class, () -> tcl.recordAndEval(null));
        assertThrows(NullPointerException.class, () -> LifecycleTest.callNative(tcl, "recordAndEval0",
                new Class<?>[] {String.class}, (Object) null));
        tcl.close();
        assertThrows(IllegalStateException.class, () -> tcl.recordAndEval("set a 1"));
    }
}
