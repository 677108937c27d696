package com.korval.tcl.script;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclExitException;
import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.io.StringReader;
import java.io.StringWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import javax.script.Bindings;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptEngineManager;
import javax.script.ScriptException;
import javax.script.SimpleBindings;
import javax.script.SimpleScriptContext;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class TclScriptEngineTest {
    private final TclScriptEngine engine = new TclScriptEngine();

    @AfterEach
    void closeEngine() {
        engine.close();
    }

    @Test
    void theManagerFindsTheEngineByNameExtensionAndMimeType() throws Exception {
        ScriptEngineManager manager = new ScriptEngineManager();
        List<ScriptEngine> found = List.of(manager.getEngineByName("tcl"),
                manager.getEngineByName("Tcl"), manager.getEngineByExtension("tcl"),
                manager.getEngineByMimeType("text/x-tcl"));
        try {
            for (ScriptEngine e : found) {
                assertInstanceOf(TclScriptEngine.class, e);
                assertEquals("3", e.eval("expr {1 + 2}"));
            }
            ScriptEngineFactory f = found.get(0).getFactory();
            String patchlevel = engine.eval("info patchlevel").toString();
            assertTrue(patchlevel.matches("8\\.6\\.\\d+"), patchlevel);
            assertEquals(patchlevel, f.getLanguageVersion());
            assertEquals(patchlevel, f.getParameter(ScriptEngine.LANGUAGE_VERSION));
            assertEquals("MULTITHREADED", f.getParameter("THREADING"));
            assertEquals("tcl", f.getParameter(ScriptEngine.NAME));
            assertEquals("Tcl", f.getLanguageName());
            assertEquals(List.of("tcl", "Tcl"), f.getNames());
            // The factory's statements are Tcl that does what they say.
            StringWriter out = new StringWriter();
            engine.getContext().setWriter(out);
            engine.eval(f.getProgram(f.getOutputStatement("a {b [exit] $c"), "set x 1"));
            assertEquals("a {b [exit] $c\n", out.toString());
        } finally {
            for (ScriptEngine e : found) {
                ((TclScriptEngine) e).close();
            }
        }
    }

    @Test
    void evalGivesTheResultFromStringsAndReaders() throws Exception {
        assertEquals("hello, world",
                engine.eval("proc greet {who} { return \"hello, $who\" }; greet world"));
        assertEquals("6", engine.eval(new StringReader("set n 0\nforeach i {1 2 3} {incr n $i}\nset n")));
        assertEquals("early", engine.eval("return early; error unreached"));
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval("break"));
        assertTrue(e.getMessage().startsWith("invoked \"break\" outside of a loop"), e.getMessage());
        e = assertThrows(ScriptException.class, () -> engine.eval("return -code 7 odd"));
        assertTrue(e.getMessage().startsWith("command returned bad code: 7"), e.getMessage());
    }

    /** Scripts whose error arises on a known line: the line holds "<" where it fails. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // at top level, after blank lines
        "set a 1\\n\\nerror top<|3",
        // inside a body of the script's own
        "set a 1\\nif {1} {\\n  set b 2\\n  error inif<\\n}|4",
        // inside a procedure the script defines, nested in its body, called from a nested body
        "proc foo {x} {\\n  set y 2\\n  if {$x} {\\n\\n    error \"boom $x\"<\\n  }\\n}\\nif 1 {\\n  foo 1\\n}|5",
        // a procedure of a namespace, called by its qualified name
        "namespace eval ns {\\n  proc bar {} {\\n    error deep<\\n  }\\n}\\nns::bar|3",
        // a procedure of a namespace, called from inside it by its own name
        "namespace eval ns2 {\\n  proc in {} {\\n    error inner<\\n  }\\n  proc out {} {\\n    in\\n  }\\n}\\nns2::out|3",
        // a procedure of Tcl's library fails: the line of the script's procedure that called it
        "proc t {} {\\n  clock format notanumber<\\n}\\nt|2",
        // a procedure whose body is not in the script's text: the line of its call
        "set body {error dynamic}\\nproc d {} $body\\nd<|3",
        // a Tcl syntax error
        "set a 1\\nset b {unclosed<|2",
    })
    void errorsCarryTheFileNameAndTheLine(String escaped, int line) {
        String script = escaped.replace("\\n", "\n").replace("<", "");
        engine.getContext().setAttribute(ScriptEngine.FILENAME, "case.tcl", ScriptContext.ENGINE_SCOPE);
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval(script));
        assertEquals("case.tcl", e.getFileName());
        assertEquals(line, e.getLineNumber(), () -> e.getMessage() + "\n" + script);
        TclException cause = assertInstanceOf(TclException.class, e.getCause());
        assertTrue(e.getMessage().startsWith(cause.getMessage() + " in case.tcl at line number "),
                e.getMessage());
        assertTrue(cause.errorInfo().contains(cause.getMessage()));
    }

    @Test
    void anErrorInAProcedureOfAnEarlierScriptNamesThatScriptsFileAndLine() throws Exception {
        ScriptContext lib = new SimpleScriptContext();
        lib.setAttribute(ScriptEngine.FILENAME, "lib.tcl", ScriptContext.ENGINE_SCOPE);
        engine.eval("# helpers\n\nproc check {v} {\n  if {$v < 0} {\n    error \"negative: $v\"\n  }\n}\n",
                lib);
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval("check 1\ncheck -1"));
        assertEquals("lib.tcl", e.getFileName());
        assertEquals(5, e.getLineNumber());
        // Without a file name: no file, the line all the same.
        e = assertThrows(ScriptException.class, () -> engine.eval("\n\nerror plain"));
        assertNull(e.getFileName());
        assertEquals(3, e.getLineNumber());
        assertEquals("plain", e.getMessage(), "ScriptException shows the line with a file name only");
        // Called on its own, the procedure's error has the same place.
        e = assertThrows(ScriptException.class, () -> engine.invokeFunction("check", -2));
        assertEquals("lib.tcl", e.getFileName());
        assertEquals(5, e.getLineNumber());
    }

    @Test
    void bindingsBecomeGlobalsAndWhatTheScriptSetsComesBack() throws Exception {
        Object custom = new Object() {
            @Override
            public String toString() {
                return "custom value";
            }
        };
        Bindings global = new SimpleBindings();
        global.put("g", "from global");
        global.put("shadowed", "global's");
        engine.setBindings(global, ScriptContext.GLOBAL_SCOPE);
        engine.put("s", "a b [exit 1] $x {");
        engine.put("i", 42);
        engine.put("d", 1.5);
        engine.put("b", true);
        engine.put("o", custom);
        engine.put("n", null);
        engine.put("shadowed", "engine's");
        engine.put("same", 7);
        assertEquals(NativeTclParser.mergeList("a b [exit 1] $x {", "43", "3.0", "yes", "custom value",
                "0", "from global", "engine's"),
                engine.eval("list $s [expr {$i + 1}] [expr {$d * 2}] [expr {$b ? {yes} : {no}}] $o"
                        + " [info exists n] $g $shadowed"));

        engine.eval("set fresh new; incr i; unset s; set same 7; set g changed; array set arr {k v}");
        Bindings e = engine.getBindings(ScriptContext.ENGINE_SCOPE);
        assertEquals("new", e.get("fresh"));
        assertEquals("43", e.get("i"));
        assertFalse(e.containsKey("s"), "unset by the script");
        assertEquals("7", e.get("same"), "written with the value it had");
        assertEquals("changed", e.get("g"));
        assertEquals("from global", global.get("g"), "the global scope is not written");
        assertFalse(e.containsKey("arr"), "arrays stay in the interpreter");
        assertFalse(e.containsKey("tcl_version"), "the interpreter's own globals are not reported");
        // The engine's watch on a global ends at its first write: a loop pays for one.
        engine.put("loop", 0);
        assertEquals("", engine.eval("for {set loop 1} {$loop < 1000} {incr loop} {}\n"
                + "trace info variable ::loop"));
        assertEquals("1000", engine.get("loop"));
        // What the script did not write keeps its Java value.
        assertEquals(1.5, e.get("d"));
        assertSame(custom, e.get("o"));
        assertEquals(true, e.get("b"));
    }

    @Test
    void theContextsWritersReceiveStdoutAndStderr() throws Exception {
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        ScriptContext c = new SimpleScriptContext();
        c.setWriter(out);
        c.setErrorWriter(err);
        engine.eval("puts one; puts stderr oops; puts -nonewline two; puts [string repeat x 5000]", c);
        assertEquals("one\ntwo" + "x".repeat(5000) + "\n", out.toString());
        assertEquals("oops\n", err.toString());
        // The engine's own context again.
        StringWriter own = new StringWriter();
        engine.getContext().setWriter(own);
        engine.eval("puts mine");
        assertEquals("mine\n", own.toString());
        assertEquals("one\ntwo" + "x".repeat(5000) + "\n", out.toString());
    }

    @Test
    void invokeFunctionPassesArgumentsAsWords() throws Exception {
        engine.eval("proc words {args} { return $args }");
        List<Object> args = List.of("[exit 3]", "$x", "a b", "{", "", "\\", 7, true);
        // A boolean is Tcl's 1 or 0, as the wrapper's typed setVar writes it.
        assertEquals(NativeTclParser.mergeList("[exit 3]", "$x", "a b", "{", "", "\\", "7", "1", ""),
                engine.invokeFunction("words", args.get(0), args.get(1), args.get(2), args.get(3),
                        args.get(4), args.get(5), args.get(6), args.get(7), null));
        assertThrows(NoSuchMethodException.class, () -> engine.invokeFunction("nosuch", 1));
        assertThrows(NoSuchMethodException.class, () -> engine.invokeFunction("word*"));
        // A procedure sees the engine scope's bindings, and what it sets comes back.
        engine.eval("proc bump {} { global counter; incr counter }");
        engine.put("counter", 41);
        assertEquals("42", engine.invokeFunction("bump"));
        assertEquals("42", engine.get("counter"));
    }

    @Test
    void methodsAndInterfacesOfTclObjects() throws Exception {
        Object counter = engine.eval("oo::class create Counter {\n"
                + "  variable n\n  constructor {} { set n 0 }\n"
                + "  method add {k} { incr n $k }\n  method fail {} { error nope }\n}\nCounter new");
        assertEquals("5", engine.invokeMethod(counter, "add", 5));
        assertEquals("7", engine.invokeMethod(counter, "add", 2));
        assertThrows(ScriptException.class, () -> engine.invokeMethod(counter, "fail"));
        assertThrows(IllegalArgumentException.class, () -> engine.invokeMethod("no-such-object", "add", 1));

        engine.eval("proc greet {who} { return \"hello, $who\" }");
        Greeter g = engine.getInterface(Greeter.class);
        assertEquals("hello, you", g.greet("you"));
        assertNull(engine.getInterface(Missing.class), "no command for its method");
        Adder a = engine.getInterface(counter, Adder.class);
        assertEquals("10", a.add(3));
        assertThrows(IllegalArgumentException.class, () -> engine.getInterface(Typed.class));
    }

    public interface Greeter {
        String greet(String who);
    }

    public interface Missing {
        void noSuchCommandHere();
    }

    public interface Adder {
        Object add(int k);
    }

    public interface Typed {
        int greet(String who);
    }

    @Test
    void manyThreadsAtOnceEachWithItsOwnContext() throws Exception {
        int threads = 8;
        int rounds = 25;
        engine.eval("proc twice {v} { return [expr {$v * 2}] }");
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                int id = t;
                done.add(pool.submit(() -> {
                    start.await();
                    for (int r = 0; r < rounds; r++) {
                        StringWriter out = new StringWriter();
                        StringWriter err = new StringWriter();
                        ScriptContext c = new SimpleScriptContext();
                        c.setWriter(out);
                        c.setErrorWriter(err);
                        c.setAttribute(ScriptEngine.FILENAME, "t" + id + ".tcl", ScriptContext.ENGINE_SCOPE);
                        c.setAttribute("in", id * 1000 + r, ScriptContext.ENGINE_SCOPE);
                        // Every thread writes the same global, "result".
                        engine.eval("set result [twice $in]\nputs out$in\nputs stderr err$in", c);
                        int in = id * 1000 + r;
                        assertEquals(String.valueOf(2 * in), c.getAttribute("result"));
                        assertEquals("out" + in + "\n", out.toString());
                        assertEquals("err" + in + "\n", err.toString());
                        assertEquals(String.valueOf(2 * in), engine.invokeFunction("twice", in));
                        ScriptException e = assertThrows(ScriptException.class,
                                () -> engine.eval("set x 1\n\nerror \"fail $in\"", c));
                        assertEquals("t" + id + ".tcl", e.getFileName());
                        assertEquals(3, e.getLineNumber());
                        assertTrue(e.getMessage().startsWith("fail " + in + " "), e.getMessage());
                    }
                    return null;
                }));
            }
            for (Future<?> f : done) {
                f.get(2, TimeUnit.MINUTES);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void javaCommandsOfTheEngineMayEvaluateWithItAgain() throws Exception {
        ScriptEngine self = engine;
        engine.withInterpreter(tcl -> {
            tcl.registerCommand("java_eval", w -> self.eval(w[1]).toString());
            return null;
        });
        assertEquals("4", engine.eval("set got [java_eval {set inner [expr {2 + 2}]}]"));
        assertEquals("4", engine.get("inner"));
        assertEquals("4", engine.get("got"));
        // Called from inside a procedure, a command still runs at global level.
        TclScriptEngine e = engine;
        engine.withInterpreter(tcl -> {
            tcl.registerCommand("java_set", w -> e.invokeFunction("set", w[1], w[2]).toString());
            return null;
        });
        engine.eval("proc p {} { set where local; java_set where global; return $where }");
        assertEquals("local", engine.eval("p"));
        assertEquals("global", engine.eval("set where"));
    }

    @Test
    void exitEndsTheEvaluationAndClosesTheEngine() {
        ScriptException e = assertThrows(ScriptException.class, () -> engine.eval("exit 3"));
        assertEquals(3, assertInstanceOf(TclExitException.class, e.getCause()).status());
        assertThrows(IllegalStateException.class, () -> engine.eval("set x 1"));
        engine.close();
    }

    @Test
    void closeEndsTheThreadAndLaterUseThrows() throws Exception {
        Thread t = engine.withInterpreter(tcl -> Thread.currentThread());
        assertTrue(t.isDaemon());
        engine.close();
        assertFalse(t.isAlive());
        assertThrows(IllegalStateException.class, () -> engine.eval("set x 1"));
        engine.close();
    }

    @Test
    void jrunscriptRunsTclWithOnlyTheJar() throws Exception {
        Path jrunscript = Path.of(TestSupport.java()).resolveSibling("jrunscript");
        assumeTrue(Files.isExecutable(jrunscript), "skipped: this JDK has no jrunscript");
        List<String> command = new ArrayList<>(List.of(jrunscript.toString(), "-J-Xcheck:jni"));
        if (Runtime.version().feature() >= 22) {
            // As for any program that loads a JNI library from the class path.
            command.add("-J--enable-native-access=ALL-UNNAMED");
        }
        command.addAll(List.of("-cp", TestSupport.jar().toString(), "-l", "tcl", "-e"));
        List<String> hello = new ArrayList<>(command);
        hello.add("puts hello");
        TestSupport.Run r = TestSupport.run(hello).assertNoJniProblem().assertStatus(0);
        assertTrue(r.output.startsWith("hello\n"), r.output);
        assertFalse(r.output.contains("WARNING"), r.output);
        List<String> failing = new ArrayList<>(command);
        failing.add("set a 1\nerror bad");
        r = TestSupport.run(failing);
        assertTrue(r.output.contains("bad in <string> at line number 2"), r.output);
    }

    @Test
    void anEngineNobodyHoldsEndsItsThread() throws Exception {
        Thread t = threadOfAnAbandonedEngine();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (t.isAlive() && System.nanoTime() < deadline) {
            System.gc();
            t.join(100);
        }
        assertFalse(t.isAlive(), "the engine's thread outlived the engine");
    }

    private static Thread threadOfAnAbandonedEngine() throws Exception {
        TclScriptEngine abandoned = new TclScriptEngine();
        abandoned.eval("proc p {} { puts x }; set v 1");
        return abandoned.withInterpreter(tcl -> Thread.currentThread());
    }
}
