package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.ResidentMemory.soak;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.ParsedScript;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Long runs of the operations an application repeats for ever: after warm-up the process's
 * resident memory stays flat (see {@link ResidentMemory}). Each phase prints its figures.
 */
class ResourceSoakTest {

    @Test
    void evaluationsThatRaiseErrors() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.evalOrThrow("proc fail {i} {error \"boom $i\" \"trace of $i\" [list SOAK $i]}");
            soak("eval raising an error", 100_000, 1_000_000, times -> {
                for (int i = 0; i < times; i++) {
                    TclResult r = tcl.eval("fail 7");
                    if (r.code() != NativeTclWrapper.TCL_ERROR || !r.result().equals("boom 7")
                            || !"SOAK 7".equals(r.errorCode())) {
                        throw new AssertionError("run " + i + ": " + r + " " + r.returnOptions());
                    }
                }
            });
        }
    }

    @Test
    void javaCommandCallsInsideOneEvaluation() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            long[] calls = {0};
            tcl.registerCommand("j", w -> {
                calls[0]++;
                return w[1] + w[2];
            });
            tcl.evalOrThrow("proc loop {n} {\n"
                    + "  for {set i 0} {$i < $n} {incr i} {\n"
                    + "    if {[j $i .] ne \"$i.\"} {error \"wrong result at $i\"}\n"
                    + "  }\n"
                    + "  return $i\n"
                    + "}");
            soak("Java command calls in one eval", 100_000, 1_000_000, 1, times -> {
                calls[0] = 0;
                assertEquals(Integer.toString(times), tcl.evalOrThrow("loop " + times).result());
                assertEquals(times, calls[0]);
            });
        }
    }

    /**
     * Java commands that scripts delete: each deletion releases the command's native binding and
     * the wrapper's hold on the Java object, so the cycle's cost and memory stay flat (the time
     * per cycle is printed for each quarter of the run).
     */
    @Test
    void javaCommandsRegisteredAndDeletedByScripts() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            soak("registerCommand + script rename x {}", 100_000, 500_000, times -> {
                long started = System.nanoTime();
                for (int i = 0; i < times; i++) {
                    int n = i;
                    tcl.registerCommand("x", w -> Integer.toString(n));
                    TclResult r = tcl.eval("set r [x]; rename x {}; set r");
                    if (!r.result().equals(Integer.toString(n))) {
                        throw new AssertionError("cycle " + i + ": " + r);
                    }
                }
                System.out.printf("  %,d cycles: %.2f us per cycle%n", times,
                        (System.nanoTime() - started) / 1e3 / times);
                assertEquals("", tcl.evalOrThrow("info commands x").result());
            });
        }
    }

    @Test
    void putsToARedirectedStandardOutput() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            long[] pieces = {0, 0};
            tcl.redirectStandardOutput(text -> {
                if (text.equals("\n")) {
                    pieces[1]++;
                } else if (text.equals("line of text")) {
                    pieces[0]++;
                } else {
                    throw new AssertionError("unexpected piece " + text);
                }
            });
            tcl.evalOrThrow("proc out {n} {for {set i 0} {$i < $n} {incr i} {puts {line of text}}}");
            soak("puts to a redirected stdout", 100_000, 1_000_000, times -> {
                pieces[0] = 0;
                pieces[1] = 0;
                tcl.evalOrThrow("out " + times);
                assertEquals(times, pieces[0]);
                assertEquals(times, pieces[1]);
            });
        }
    }

    @Test
    void parserCalls() throws Exception {
        String script = "proc p {a {b 2}} {\n  # note\n  set x [expr {$a + $b}]\n"
                + "  puts \"x=$x \\u00e9\"\n  return [list $x {y z}]\n}\np 1\n";
        String expression = "$a + [f $b] * (3 - $c(d))";
        try (NativeTclParser parser = new NativeTclParser()) {
            int expressionTokens = parser.parseExpr(expression).tokens().size();
            assertTrue(expressionTokens > 10, "tokens of " + expression);
            soak("parser calls (script, fragments, lists)", 300_000, 100_000, times -> {
                for (int i = 0; i < times; i++) {
                    switch (i % 5) {
                    case 0: {
                        ParsedScript parsed = parser.parseScript(script);
                        assertEquals(2, parsed.commands().size());
                        assertEquals(4, parsed.commands().get(0).numWords());
                        break;
                    }
                    case 1: {
                        ParsedCommand c = parser.parseExpr(expression);
                        assertEquals(expressionTokens, c.tokens().size());
                        break;
                    }
                    case 2:
                        // A failed word that outgrew the built-in tokens, and a good one.
                        assertTrue(parser.parseBraces("{" + "x\\\n".repeat(15)).tokens().isEmpty());
                        assertEquals(3, parser.parseQuotedString("\"a $b\"").tokens().size());
                        break;
                    case 3: {
                        List<String> words = parser.splitList("a {b c} \"d e\" f\\ g");
                        assertEquals(List.of("a", "b c", "d e", "f g"), words);
                        assertNull(parser.splitList("a {b"));
                        break;
                    }
                    default:
                        assertEquals("a {b c} {}", NativeTclParser.mergeList("a", "b c", ""));
                        break;
                    }
                }
            });
        }
    }

    /**
     * Short-lived threads that use the static list and script routines, or end with a wrapper or
     * a parser interpreter still open: Tcl's per-thread data goes with each thread. The JVM and
     * the C heap (an arena per few threads) take some 15,000 threads to settle.
     */
    @Test
    void shortThreadsThatUseTclAndEndWithoutClosing() throws Exception {
        Runnable[] kinds = {
            () -> {
                assertEquals("a {b c}", NativeTclParser.mergeList("a", "b c"));
                ParsedScript parsed = new NativeTclParser().parseScript("set a 1; set b 2");
                assertEquals(2, parsed.commands().size());
            },
            () -> assertEquals("1", new NativeTclWrapper().eval("set x 1").result()),
            () -> assertEquals(3, new NativeTclParser().parseExpr("1 + 2").tokens().size()),
        };
        soak("short threads, Tcl data left to their end", 12_000, 6_000, times -> {
            for (int i = 0; i < times; i++) {
                Thread t = new Thread(kinds[i % kinds.length]);
                t.start();
                t.join();
            }
        });
    }

    @Test
    void interpretersComeAndGoWithCommandsTracesChannelsAndEvents() throws Exception {
        long[] tasks = {0};
        soak("interpreter create/delete, everything set up", 3_000, 10_000, times -> {
            tasks[0] = 0;
            for (int i = 0; i < times; i++) {
                int[] seen = new int[4];
                try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                    tcl.registerCommand("twice", w -> Integer.toString(2 * Integer.parseInt(w[1])));
                    tcl.installTrace(1, false, (level, command, words) -> seen[0]++);
                    tcl.redirectStandardOutput(text -> seen[1]++);
                    tcl.redirectStandardError(text -> seen[2]++);
                    tcl.openOutputChannel("log", text -> seen[3]++);
                    tcl.setVar("i", Integer.toString(i));
                    // Output left in the named channel's buffer is written while it is deleted.
                    TclResult r = tcl.eval("puts [twice $i]; puts stderr e; puts log pending; twice $i");
                    assertEquals(Integer.toString(2 * i), r.result());
                    // Events: one task run by the loop, a Tcl timer and a task left queued at
                    // close; every tenth time a wait that times out (its event source is made and
                    // left registered for deletion to remove).
                    assertTrue(tcl.post(() -> tasks[0]++));
                    assertTrue(tcl.doOneEvent(0));
                    if (i % 10 == 0) {
                        assertEquals(false, tcl.doOneEvent(1));
                    }
                    tcl.eval("after 60000 {set never 1}");
                    assertTrue(tcl.post(() -> tasks[0]++));
                }
                assertEquals(5, seen[0]);
                assertEquals(2, seen[1]);
                assertEquals(2, seen[2]);
                assertEquals(2, seen[3]);
                assertEquals(2 * (i + 1), tasks[0], "a task accepted by post was lost");
            }
        });
    }
}
