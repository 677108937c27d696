package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.util.List;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineManager;
import javax.script.ScriptException;
import org.junit.jupiter.api.Test;

/**
 * When the native library cannot load, every API says why on every call: the wrapper and the
 * parser each time (not a bare NoClassDefFoundError after the first), the script engine on
 * first use (not a null from the manager, with a logged line), the shell in its own words
 * without a Java stack trace.
 */
class LoadFailureTest {
    private static final String MISSING = "-D" + NativeLibrary.PATH_PROPERTY + "=/nonexistent/libnothing.so";
    private static final String REASON = "cannot load the native library " + NativeLibrary.NAME;

    @Test
    void everyApiGivesTheReasonOnEveryCall() throws Exception {
        TestSupport.Run run = TestSupport.runJava(TestSupport.testClasspath(), List.of(MISSING),
                Unloadable.class.getName());
        assertEquals(0, run.status, run.output);
        for (String line : List.of("wrapper 0: java.lang.UnsatisfiedLinkError: " + REASON,
                "wrapper 1: java.lang.UnsatisfiedLinkError: " + REASON,
                "parser 1: java.lang.UnsatisfiedLinkError: " + REASON,
                "engine: UnstartedEngine",
                "eval 1: java.lang.UnsatisfiedLinkError: " + REASON,
                "the Tcl script engine cannot start")) {
            assertTrue(run.output.contains(line), line + "\n" + run.output);
        }
        assertFalse(run.output.contains("NoClassDefFoundError"), run.output);
    }

    @Test
    void theShellSaysWhyWithoutAStackTrace() throws Exception {
        TestSupport.Run run = TestSupport.run(List.of(TestSupport.java(), MISSING, "-jar",
                TestSupport.jar().toString(), TestSupport.sourceDir().resolve("examples/hello.tcl").toString()));
        assertEquals(1, run.status, run.output);
        assertTrue(run.output.startsWith("error: " + REASON), run.output);
        assertFalse(run.output.contains("\tat "), run.output);
    }

    /** A child JVM whose native library cannot load uses each API twice. */
    static final class Unloadable {
        public static void main(String[] args) {
            for (int i = 0; i < 2; i++) {
                try {
                    new NativeTclWrapper().close();
                } catch (LinkageError e) {
                    System.out.println("wrapper " + i + ": " + first(e));
                }
                try {
                    new NativeTclParser().close();
                } catch (LinkageError e) {
                    System.out.println("parser " + i + ": " + first(e));
                }
            }
            ScriptEngine engine = new ScriptEngineManager().getEngineByName("tcl");
            System.out.println("engine: " + engine.getClass().getSimpleName());
            for (int i = 0; i < 2; i++) {
                try {
                    engine.eval("expr 1");
                } catch (ScriptException e) {
                    System.out.println("eval " + i + ": " + first(e.getCause()));
                }
            }
        }

        private static String first(Throwable t) {
            return t.toString().lines().findFirst().orElse("");
        }
    }
}
