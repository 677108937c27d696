package com.korval.tcl.script;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclLimitException;
import com.korval.tcl.isolation.IsolationOptions;
import java.io.StringWriter;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicReference;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineManager;
import javax.script.ScriptException;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The engine tcl-sandboxed: scripts in an isolated sandbox, under limits, as a user has it. */
class SandboxedEngineTest {
    private final SandboxedTclScriptEngine engine = new SandboxedTclScriptEngine();

    @AfterEach
    void closeEngine() {
        engine.close();
    }

    @Test
    void theManagerFindsItByNameAndTheExtensionStillFindsFullTcl() throws Exception {
        ScriptEngineManager manager = new ScriptEngineManager();
        ScriptEngine sandboxed = manager.getEngineByName("tcl-sandboxed");
        ScriptEngine full = manager.getEngineByExtension("tcl");
        try {
            assertInstanceOf(SandboxedTclScriptEngine.class, sandboxed);
            assertInstanceOf(TclScriptEngine.class, full);
            assertEquals("3", sandboxed.eval("expr {1 + 2}"));
            assertEquals("tcl-sandboxed", sandboxed.getFactory().getParameter(ScriptEngine.NAME));
            assertEquals(full.getFactory().getLanguageVersion(), sandboxed.getFactory().getLanguageVersion());
            assertEquals(sandboxed.eval("info patchlevel"), full.eval("info patchlevel"));
        } finally {
            ((AutoCloseable) sandboxed).close();
            ((AutoCloseable) full).close();
        }
    }

    /** Bindings go in as the full engine converts them, and the globals a script wrote come back. */
    @Test
    void bindingsCrossAsText() throws Exception {
        engine.put("items", List.of("a", "b c"));
        engine.put("cfg", Map.of("debug", true));
        engine.put("gone", "x");
        engine.put("kept", 7);
        assertEquals("2 {b c} 1", engine.eval("unset gone; set out [list [llength $items] [lindex $items 1]"
                + " [dict get $cfg debug]]"));
        assertEquals("2 {b c} 1", engine.get("out"));
        assertNull(engine.get("gone"));
        assertEquals(7, engine.get("kept"), "a binding the script did not write keeps its Java value");
        assertEquals("hello", engine.eval("set out hello; set out"));
        assertEquals("hello", engine.get("out"));
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        engine.getContext().setWriter(out);
        engine.getContext().setErrorWriter(err);
        engine.eval("puts [string repeat x 3]; puts stderr e");
        assertEquals("xxx\n", out.toString());
        assertEquals("e\n", err.toString());
    }

    /** Limits from the context's attributes stop the script; the engine works on. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "com.korval.tcl.timeLimit | 200 | while 1 {catch {while 1 {}}} | TIME",
        "com.korval.tcl.commandLimit | 10000 | proc f {} {catch f; catch f}; f | COMMANDS",
        // One C command that Tcl's cancellation does not stop: its worker is killed.
        "com.korval.tcl.timeLimit | 300 | regexp {^(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1$} [string repeat a 90] | TIME"})
    void aLimitStopsTheScript(String attribute, long value, String script, TclLimitException.Limit limit)
            throws Exception {
        engine.getContext().setAttribute(attribute, value, ScriptContext.ENGINE_SCOPE);
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval(script));
        assertEquals(limit, assertInstanceOf(TclLimitException.class, e.getCause()).limit());
        engine.getContext().removeAttribute(attribute, ScriptContext.ENGINE_SCOPE);
        engine.put("n", 41);
        assertEquals("42", engine.eval("incr n"));
        assertEquals("42", engine.get("n"));
    }

    /**
     * Memory: the worker dies of its limit; the next evaluation runs in a fresh worker, with the
     * grants again and without the procedures of before.
     */
    @Test
    void memoryRunningOutLosesTheStateButNotTheEngine() throws Exception {
        assumeFalse(Boolean.getBoolean("korval.tcl.workerNoAddressLimit"),
                "this build's workers have no address limit (the sanitizer's)");
        try (SandboxedTclScriptEngine small = new SandboxedTclScriptEngine(IsolationOptions.defaults()
                .memoryLimit(64L << 20).limits(Limits.none().time(Duration.ofSeconds(20))))) {
            small.grant("twice", words -> words[1] + words[1]);
            small.eval("proc p {} { return before }");
            ScriptException e = assertThrows(ScriptException.class,
                    () -> small.eval("set a x; while 1 {append a $a}"));
            assertEquals(TclLimitException.Limit.MEMORY,
                    assertInstanceOf(TclLimitException.class, e.getCause()).limit());
            assertEquals("", small.eval("info procs p"));
            assertEquals("abab", small.eval("twice ab"));
            small.put("v", "w");
            assertEquals("w!", small.eval("append v !"));
            assertEquals("w!", small.get("v"));
        }
    }

    /** No Java, no files; only what is granted, called with the script's words. */
    @Test
    void theScriptReachesOnlyWhatIsGranted() throws Exception {
        for (String script : List.of("java new java.util.ArrayList", "open /etc/passwd", "exec true",
                "exit 1", "load {} Tcl")) {
            ScriptException e = assertThrows(ScriptException.class, () -> engine.eval(script), script);
            assertTrue(e.getMessage().startsWith("invalid command name"), e.getMessage());
        }
        AtomicReference<Thread> ranOn = new AtomicReference<>();
        engine.grant("price", words -> {
            ranOn.set(Thread.currentThread());
            return words[1].equals("pear") ? "3" : "2";
        });
        assertEquals("5", engine.eval("expr {[price pear] + [price {apple [exit]}]}"));
        assertEquals(Thread.currentThread(), ranOn.get(), "a granted command runs on the caller's thread");
        IllegalArgumentException refused = new IllegalArgumentException("no such fruit");
        engine.grant("weigh", words -> {
            throw refused;
        });
        ScriptException failed = assertThrows(ScriptException.class, () -> engine.eval("weigh kiwi"));
        TclException cause = assertInstanceOf(TclException.class, failed.getCause());
        assertEquals("no such fruit", cause.getMessage());
        assertEquals(refused, cause.getCause(), "the granted command's exception is in the cause chain");
        assertEquals("JAVA java.lang.IllegalArgumentException {no such fruit}", cause.errorCode());
        assertEquals("caught", engine.eval("catch {weigh kiwi}; set r caught"), "a caught error has no cause to give");
        engine.grant("again", words -> {
            try {
                return engine.eval("set x 1").toString();
            } catch (ScriptException e) {
                throw new IllegalStateException(e);
            }
        });
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval("again"));
        assertTrue(e.getMessage().contains("cannot use the engine"), e.getMessage());
    }

    /** Invocable calls the sandbox's commands with words, never code. */
    @Test
    void invocableCallsCommandsOfTheSandbox() throws Exception {
        engine.eval("proc greet {who args} { return \"hello, $who ([llength $args])\" }\n"
                + "oo::class create Counter { variable n; constructor {} {set n 0}; method add {k} {incr n $k} }\n"
                + "Counter create c");
        Invocable inv = (Invocable) engine;
        assertEquals("hello, [exit] (1)", inv.invokeFunction("greet", "[exit]", List.of(1, 2)));
        assertEquals("5", inv.invokeMethod("c", "add", 5));
        assertThrows(NoSuchMethodException.class, () -> inv.invokeFunction("absent"));
        Greeter g = inv.getInterface(Greeter.class);
        assertEquals("hello, you (0)", g.greet("you"));
        assertNull(inv.getInterface(Missing.class));
        ScriptException e = assertThrows(ScriptException.class, () -> inv.invokeFunction("error", "boom"));
        assertEquals("boom", assertInstanceOf(TclException.class, e.getCause()).getMessage());
    }

    /** An error carries the file name and the line, in a procedure of an earlier script too. */
    @Test
    void errorsCarryTheScriptsLine() throws Exception {
        engine.getContext().setAttribute(ScriptEngine.FILENAME, "rules.tcl", ScriptContext.ENGINE_SCOPE);
        engine.eval("set a 1\nproc check {x} {\n  if {$x} {\n    error \"bad $x\"\n  }\n}");
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval("\ncheck 1"));
        assertEquals("rules.tcl", e.getFileName());
        assertEquals(4, e.getLineNumber(), e.getMessage());
        e = assertThrows(ScriptException.class, () -> engine.eval("set b 2\n\nerror top"));
        assertEquals(3, e.getLineNumber(), e.getMessage());
    }

    /** A closed engine refuses use; closing twice is quiet. */
    @Test
    void aClosedEngineRefusesUse() {
        engine.close();
        engine.close();
        assertThrows(IllegalStateException.class, () -> engine.eval("set x 1"));
        assertThrows(IllegalStateException.class, () -> engine.grant("x", words -> ""));
    }

    /** Its methods call the sandbox's commands of their names. */
    public interface Greeter {
        String greet(String who);
    }

    /** A method with no command behind it. */
    public interface Missing {
        void noSuchCommandHere();
    }
}
