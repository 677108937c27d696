package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.script.TclScriptEngine;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import javax.script.ScriptException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The line of the evaluated script on which a failing command stands, alike on every API: the
 * wrapper, a {@code TclThread}, a sandbox and the {@code javax.script} engine. Tcl's own
 * {@code -errorline} stays what Tcl says (through the wrapper: the line of the outermost
 * command).
 */
class ScriptLineTest {
    @ParameterizedTest(name = "[{index}] line {1}")
    @CsvSource(delimiter = '|', value = {
        "set a 1\\n\\nerror top|3",
        // the case: line 4, inside if (Tcl's -errorline says 2)
        "set a 1\\nif {1} {\\n  set b 2\\n  error inif\\n}|4",
        "set a 1\\nforeach x {1 2} {\\n  set b 2\\n  error inforeach\\n}|4",
        "set i 0\\nwhile {$i < 3} {\\n  incr i\\n  if {$i == 2} {\\n    error inwhile\\n  }\\n}|5",
        "set a 1\\nswitch -- $a {\\n  0 {}\\n  1 {\\n    set b 2\\n    error inswitch\\n  }\\n}|6",
        "set a 1\\nfor {set i 0} {$i < 2} {incr i} {\\n  catch {error caught}\\n  expr {1/$i}\\n}|4",
        // a procedure the script defines, called from a nested body
        "proc foo {x} {\\n  set y 2\\n  if {$x} {\\n\\n    error \"boom $x\"\\n  }\\n}\\nif 1 {\\n  foo 1\\n}|5",
        "namespace eval ns {\\n  proc bar {} {\\n    error deep\\n  }\\n}\\nns::bar|3",
        // the same command text twice: the one that failed
        "set a 1\\nif {$a} {\\n  set b [llength {}]\\n  incr a\\n  set b [llength {}]\\n  incr nosuch x\\n}|6",
        // a procedure whose body is not in the script's text: the line of its call
        "set body {error dynamic}\\nproc d {} $body\\nd|3",
        // code made at run time: the line of the command that ran it
        "set a 1\\neval [list error made]|2",
        // a command split over lines, failing in its last word
        "set a [list 1 \\\\n  2 \\\\n  [error split]]|3",
    })
    void everyApiTellsTheScriptsLine(String escaped, int line) throws Exception {
        String script = escaped.replace("\\n", "\n");
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            TclResult r = tcl.eval(script);
            assertEquals(line, r.scriptLine(), () -> "wrapper\n" + script + "\n" + r.errorInfo());
            TclException e = assertThrows(TclException.class, () -> tcl.evalOrThrow(script));
            assertEquals(line, e.scriptLine(), "wrapper, thrown");
            try (Sandbox box = new Sandbox(tcl)) {
                TclResult s = box.eval(script);
                assertEquals(line, s.scriptLine(), () -> "sandbox\n" + script + "\n" + s.errorInfo());
            }
        }
        try (TclThread thread = TclThread.start()) {
            TclResult t = thread.eval(script).get(10, TimeUnit.SECONDS);
            assertEquals(line, t.scriptLine(), "TclThread");
            int boxed = thread.submit(w -> {
                try (Sandbox box = new Sandbox(w)) {
                    return box.eval(script).scriptLine();
                }
            }).get(10, TimeUnit.SECONDS);
            assertEquals(line, boxed, "sandbox on a TclThread");
        }
        try (TclScriptEngine engine = new TclScriptEngine()) {
            ScriptException e = assertThrows(ScriptException.class, () -> engine.eval(script));
            assertEquals(line, e.getLineNumber(), () -> "engine\n" + script + "\n" + e.getMessage());
            assertEquals(line, assertInstanceOf(TclException.class, e.getCause()).scriptLine(),
                    "engine's cause");
        }
    }

    @Test
    void tclsOwnErrorLineStaysAsTclSaysIt() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            TclResult r = tcl.eval("set a 1\nif {1} {\n  set b 2\n  error bad\n}");
            assertEquals(2, r.errorLine());
            assertEquals(4, r.scriptLine());
            assertEquals(-1, tcl.eval("set a 1").scriptLine());
        }
    }

    @Test
    void aSourcedFileIsNamedWithItsLine(@TempDir Path dir) throws Exception {
        Path file = dir.resolve("lib.tcl");
        Files.writeString(file, "# lib\nproc f {} {\n  foreach x {1} {\n    error infile\n  }\n}\nf\n");
        String script = "set a 1\nsource " + file + "\n";
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            TclResult r = tcl.eval(script);
            assertEquals(file.toString(), r.scriptFile(), r.errorInfo());
            assertEquals(4, r.scriptLine(), r.errorInfo());
            // A sandbox's script may name any file in its -errorinfo: none is read for the line.
            try (Sandbox box = new Sandbox(tcl)) {
                String forged = "set a 1\nreturn -code error -errorinfo \"x\\n    while executing\\n\\\"error infile\\\"\\n"
                        + "    (file \\\"" + file + "\\\" line 4)\\n    invoked from within\\n\\\"set a 1\\\"\" x";
                TclResult s = box.eval(forged);
                assertEquals(null, s.scriptFile(), s.errorInfo());
            }
            TclResult f = tcl.evalFile(file.toString(), null);
            assertEquals(file.toString(), f.scriptFile(), f.errorInfo());
            assertEquals(4, f.scriptLine(), f.errorInfo());
        }
    }
}
