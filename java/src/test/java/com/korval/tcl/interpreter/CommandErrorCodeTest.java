package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.io.IOException;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.api.Test;

/** The error codes that failing Java commands give Tcl, and the causes Java gets back. */
class CommandErrorCodeTest {

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "iae    | bad value | JAVA java.lang.IllegalArgumentException {bad value}",
        "io     | disk gone | JAVA java.io.IOException {disk gone}",
        "nomsg  | error     | JAVA java.lang.IllegalStateException {}",
        "plain  | plain     | JAVA com.korval.tcl.interpreter.TclException plain",
        "chosen | not found | MYAPP NOKEY k",
    })
    void aCommandsExceptionGivesItsErrorCode(String kind, String message, String errorCode) {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.registerCommand("fail", w -> {
                switch (w[1]) {
                    case "iae": throw new IllegalArgumentException("bad value");
                    case "io": throw new IOException("disk gone");
                    case "nomsg": throw new IllegalStateException();
                    case "plain": throw new TclException("plain");
                    default: throw new TclException("not found", "MYAPP NOKEY k");
                }
            });
            TclResult r = tcl.eval("fail " + kind);
            assertEquals(message, r.result());
            assertEquals(errorCode, r.errorCode());
            assertEquals(errorCode, tcl.getVar("::errorCode"));
        }
    }

    @Test
    void scriptsTrapTheChosenCodeAndTheJavaOne() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.registerCommand("lookup", w -> {
                throw new TclException("no key " + w[1], "MYAPP NOKEY " + w[1]);
            });
            tcl.registerCommand("parse", w -> String.valueOf(Integer.parseInt(w[1])));
            assertEquals("missing x|bad", tcl.evalOrThrow(
                    "set a [try {lookup x} trap {MYAPP NOKEY} {m o} {string cat \"missing \" [lindex [dict get $o -errorcode] 2]}]\n"
                    + "set b [try {parse z} trap {JAVA java.lang.NumberFormatException} {} {string cat bad}]\n"
                    + "string cat $a | $b").result());
        }
    }

    @Test
    void evalOrThrowHasTheCommandsExceptionAsItsCause() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            IllegalArgumentException thrown = new IllegalArgumentException("bad value");
            tcl.registerCommand("fail", w -> {
                throw thrown;
            });
            tcl.evalOrThrow("proc outer {} {fail}");
            TclException e = assertThrows(TclException.class, () -> tcl.evalOrThrow("outer"));
            assertSame(thrown, e.getCause());
            assertEquals("JAVA java.lang.IllegalArgumentException {bad value}", e.errorCode());

            // Raised again with its code the error is the same one; any other error is not.
            e = assertThrows(TclException.class, () -> tcl.evalOrThrow(
                    "try {fail} on error {m o} {error $m {} [dict get $o -errorcode]}"));
            assertSame(thrown, e.getCause());
            e = assertThrows(TclException.class, () -> tcl.evalOrThrow("catch fail; error {bad value}"));
            assertNull(e.getCause());
            // A later evaluation does not see the failure of an earlier one.
            tcl.eval("catch fail");
            e = assertThrows(TclException.class, () -> tcl.evalOrThrow(
                    "error {bad value} {} {JAVA java.lang.IllegalArgumentException {bad value}}"));
            assertNull(e.getCause());
        }
    }

    @Test
    void aTclErrorPassingThroughAJavaCommandKeepsItsCode() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.registerCommand("nested", w -> tcl.evalOrThrow(w[1]).result());
            TclResult r = tcl.eval("nested {error inner {} {INNER CODE}}");
            assertEquals("inner", r.result());
            assertEquals("INNER CODE", r.errorCode());
        }
    }
}
