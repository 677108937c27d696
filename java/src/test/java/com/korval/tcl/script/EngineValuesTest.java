package com.korval.tcl.script;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TclException;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import javax.script.ScriptException;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * What a team expects of the engine's values and failures: bindings that are collections,
 * maps, arrays, numbers and booleans become Tcl lists, dicts and numbers; values read back are
 * strings; the Java exception of a command is in the cause chain (an engine that cannot start:
 * LoadFailureTest).
 */
class EngineValuesTest {
    private final TclScriptEngine engine = new TclScriptEngine();

    @AfterEach
    void close() {
        engine.close();
    }

    private record Binding(String what, Object value, String script, String expected) {}

    @Test
    void bindingsBecomeTclValuesAsTheTypedSetVarMakesThem() throws Exception {
        Map<String, Object> map = new LinkedHashMap<>();
        map.put("port", 8080);
        map.put("hosts", List.of("a", "b c"));
        List<Binding> table = List.of(
                new Binding("a list of strings", List.of("a", "b c"), "llength $v", "2"),
                new Binding("its element", List.of("a", "b c"), "lindex $v 1", "b c"),
                new Binding("a map", map, "dict get $v port", "8080"),
                new Binding("a list inside a map", map, "lindex [dict get $v hosts] 1", "b c"),
                new Binding("a set", Set.of("x y"), "lindex $v 0", "x y"),
                new Binding("an int array", new int[] {1, 2, 3}, "tcl::mathop::+ {*}$v", "6"),
                new Binding("an Object array", new Object[] {"p q", 2}, "llength [lindex $v 0]", "2"),
                new Binding("nested lists", List.of(List.of("x y"), List.of()), "lindex $v 0 0", "x y"),
                new Binding("a null element", new ArrayList<>(java.util.Arrays.asList("a", null)),
                        "llength $v", "2"),
                new Binding("a boolean", true, "set v", "1"),
                new Binding("a double", 1.5e10, "expr {$v / 1e10}", "1.5"),
                new Binding("a float", 0.1f, "set v", "0.1"),
                new Binding("a big integer", new BigInteger("123456789012345678901234567890"),
                        "expr {$v + 1}", "123456789012345678901234567891"),
                new Binding("another object: its text", new StringBuilder("[not code]"),
                        "set v", "[not code]"));
        for (Binding b : table) {
            engine.put("v", b.value());
            assertEquals(b.expected(), engine.eval(b.script()), b.what());
        }
        // An argument of invokeFunction is converted alike.
        engine.eval("proc count {l} { llength $l }");
        assertEquals("2", engine.invokeFunction("count", List.of("a", "b c")));
    }

    @Test
    void valuesReadBackAreStrings() throws Exception {
        engine.put("v", List.of(1, 2));
        engine.eval("lappend v 3; set n [llength $v]");
        assertEquals("1 2 3", engine.get("v"));
        assertEquals("3", engine.get("n"));
    }

    @Test
    void theJavaExceptionOfACommandIsInTheCauseChain() throws Exception {
        IllegalStateException thrown = new IllegalStateException("no stock");
        engine.withInterpreter(tcl -> {
            tcl.registerCommand("reserve", w -> {
                throw thrown;
            });
            return null;
        });
        ScriptException e = assertThrows(ScriptException.class,
                () -> engine.eval("set a 1\nforeach x {1} {\n  reserve $x\n}"));
        TclException tcl = assertInstanceOf(TclException.class, e.getCause());
        assertSame(thrown, tcl.getCause());
        assertEquals(3, e.getLineNumber());
        // A Tcl error of the script's own has no Java cause.
        e = assertThrows(ScriptException.class, () -> engine.eval("error plain"));
        assertEquals(null, e.getCause().getCause());
    }
}
