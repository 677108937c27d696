package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Texts that repeat from call to call (results, command words and answers, trace reports, output
 * pieces) are handed to Java again without being made again. These tests run every path with
 * more distinct repeating texts than any interpreter keeps, in orders that make kept texts give
 * way to others and come back, and check each text that arrives. The arrays of words that
 * commands and the trace receive are reused from call to call too: what a command or listener
 * keeps, or changes, of its own array must not show in another call.
 */
class RepeatedTextTest extends WithInterpreter {
    /** Short texts of every length up to past the longest kept, and a few non-ASCII ones. */
    private static List<String> texts() {
        List<String> texts = new ArrayList<>();
        for (int i = 0; i < 300; i++) {
            texts.add(("w" + i + "-").repeat(1 + i % 9));
        }
        texts.addAll(List.of("", "é", "€uro", "a\u0000b", "x".repeat(40), "y".repeat(41)));
        return texts;
    }

    /** Each text three times in a row, then all of them again in another order. */
    private static List<String> sequence() {
        List<String> texts = texts();
        List<String> sequence = new ArrayList<>();
        for (String t : texts) {
            sequence.add(t);
            sequence.add(t);
            sequence.add(t);
        }
        for (int i = texts.size() - 1; i >= 0; i -= 2) {
            sequence.add(texts.get(i));
            sequence.add(texts.get((i * 7) % texts.size()));
        }
        return sequence;
    }

    @Test
    void evaluationResultsAreRightWhateverCameBefore() {
        for (String t : sequence()) {
            tcl.setVar("v", t);
            TclResult r = tcl.eval("set v");
            assertEquals(0, r.code());
            assertEquals(t, r.result());
            assertEquals(t, tcl.eval("string range $v 0 end").result());
        }
        TclResult error = tcl.eval("error [set v]");
        assertEquals(1, error.code());
        assertEquals(tcl.getVar("v"), error.result());
        assertEquals("1", error.returnOptions().get("-code"));
    }

    /**
     * Scripts that repeat as the same object (whose bytes the interpreter keeps) and as equal
     * copies, around the longest kept, each giving its own result.
     */
    @Test
    void scriptsRunTheirOwnTextWhateverCameBefore() {
        List<String> sequence = sequence();
        // Scripts of 1023 to 1027 bytes: the longest kept is 1024.
        sequence.addAll(List.of("z".repeat(1010), "z".repeat(1011), "z".repeat(1011),
                "z".repeat(1012), "€".repeat(337), "€".repeat(337), "€".repeat(338)));
        List<String> scripts = new ArrayList<>();
        for (String t : sequence) {
            scripts.add("string cat {" + t + "}");
        }
        for (int i = 0; i < scripts.size(); i++) {
            String script = scripts.get(i);
            String want = sequence.get(i);
            assertEquals(want, tcl.eval(script).result(), script);
            assertEquals(want, tcl.eval(new String(script)).result(), script);
            assertEquals(want, tcl.eval(script).result(), script);
        }
        // A kept script, then runs of texts that never repeat (long enough for the kept one to
        // be let go), then two scripts taking turns in pairs.
        String a = "string cat a";
        String b = "string cat b";
        for (int run = 1; run < 80; run += run < 8 ? 1 : 17) {
            for (int k = 0; k < 3; k++) {
                assertEquals("a", tcl.eval(a).result());
            }
            for (int k = 0; k < run; k++) {
                assertEquals("u" + k, tcl.eval("string cat u" + k).result());
            }
            for (int k = 0; k < run; k++) {
                boolean first = (k / 2) % 2 == 0;
                assertEquals(first ? "b" : "a", tcl.eval(first ? b : a).result());
            }
        }
    }

    /**
     * A Java command that evaluates scripts again and again (the outer one too) while the kept
     * script is being evaluated leaves the rest of that script as it was.
     */
    @Test
    void scriptsEvaluatedInsideAKeptScriptLeaveItWhole() {
        String outer = "nest; set a 1; set b 22; list $a $b";
        String inner = "set i [string repeat ab 3]";
        int[] calls = {0};
        tcl.registerCommand("nest", words -> {
            // The first two evaluations only make the outer script the kept one.
            if (++calls[0] > 2 && calls[0] < 6) {
                for (String script : List.of(inner, inner, inner, outer, outer, inner)) {
                    tcl.eval(script);
                }
            }
            return "";
        });
        for (int i = 0; i < 5; i++) {
            assertEquals("1 22", tcl.eval(outer).result());
        }
    }

    @Test
    void commandWordsAndAnswersAreRightWhateverCameBefore() {
        List<String> fresh = new ArrayList<>();
        tcl.registerCommand("first", words -> words[1]);
        tcl.registerCommand("fresh", words -> new String(words[1]));
        tcl.registerCommand("constant", words -> "same");
        tcl.registerCommand("both", words -> {
            fresh.add(words[0] + "|" + words[1] + "|" + words[2]);
            return words[2];
        });
        for (String t : sequence()) {
            tcl.setVar("v", t);
            assertEquals(t, tcl.eval("first $v").result());
            assertEquals("same", tcl.eval("constant $v").result());
            assertEquals(t, tcl.eval("fresh $v").result());
            assertEquals("same", tcl.eval("both $v same").result());
            assertEquals(t, tcl.eval("both same $v").result());
        }
        assertEquals("both|same|" + tcl.getVar("v"), fresh.get(fresh.size() - 1));
    }

    /**
     * A command answering the same string again gets one shared value as its result each time:
     * scripts that change the value they were given, in place where Tcl can, never change the
     * next answer.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {
        "set x [c]; append x more; list $x [c]         | 12more 12",
        "set x [c]; incr x; list $x [c]                | 13 12",
        "set x [c]; lappend x 3; list $x [c]           | {12 3} 12",
        "set x [c]; string length $x; set x [c]        | 12",
        "set l [list [c] [c]]; lset l 0 7; list $l [c] | {7 12} 12",
        "set d [dict create k [c]]; dict incr d k; list $d [c] | {k 13} 12",
        "c; c; set x [c]; append x [c]; list $x [c]    | 1212 12",
    })
    void aRepeatedAnswerIsNotChangedByWhatScriptsDoWithAnEarlierOne(String row) {
        String[] cells = row.split("\\|");
        tcl.registerCommand("c", words -> "12");
        for (int i = 0; i < 3; i++) {
            assertEquals(cells[1].trim(), tcl.evalOrThrow(cells[0].trim()).result());
        }
    }

    @Test
    void traceReportsAreRightWhateverCameBefore() {
        List<String> reports = new ArrayList<>();
        tcl.evalOrThrow("proc p {x} {string length $x}");
        tcl.installTrace(1, false, (level, command, words) -> reports.add(command + "|"
                + String.join("|", words)));
        for (String t : sequence()) {
            tcl.setVar("v", t);
            reports.clear();
            tcl.evalOrThrow("p $v");
            assertEquals(List.of("p $v|p|" + t), reports);
        }
        tcl.removeTrace();
    }

    @Test
    void outputPiecesAreRightWhateverCameBefore() {
        List<String> out = new ArrayList<>();
        tcl.redirectStandardOutput(out::add);
        for (String t : sequence()) {
            tcl.setVar("v", t);
            out.clear();
            tcl.evalOrThrow("puts $v; puts -nonewline $v");
            List<String> want = new ArrayList<>();
            if (!t.isEmpty()) {
                want.add(t);
            }
            want.add("\n");
            if (!t.isEmpty()) {
                want.add(t);
            }
            assertEquals(want, out, "output of " + t);
        }
    }

    private static final String LONG = "z".repeat(50);

    /**
     * Calls of one command with 1 to 10 words (arrays of up to 8 words are reused), words that
     * repeat, move, change one at a time and grow past the longest remembered.
     */
    private static final String[][] CALLS = {
        {"k"}, {"k", "a"}, {"k", "a", "b"}, {"k", "a", "b"}, {"k", "b", "a"}, {"k", "a", LONG},
        {"k", "a", "b"}, {"k", "a", LONG}, {"k", "a", LONG}, {"k", "1", "2", "3", "4", "5", "6", "7"},
        {"k", "1", "2", "3", "4", "5", "6", "8"}, {"k", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
        {"k", "1", "2", "3", "4", "5", "6", "7", "8", "0"}, {"k", "", "a\u0000b"}, {"k", "", "é"},
        {"k", "a", "b"},
    };

    /**
     * Runs CALLS through a command (traced: through the trace, the command doing nothing) whose
     * words go to a consumer.
     */
    private void runCalls(boolean traced, java.util.function.Consumer<String[]> consumer) {
        if (traced) {
            tcl.registerCommand("k", words -> "");
            tcl.installTrace(1, false, (level, command, words) -> consumer.accept(words));
        } else {
            tcl.registerCommand("k", words -> {
                consumer.accept(words);
                return "";
            });
        }
        for (String[] call : CALLS) {
            assertEquals(0, tcl.call(call).code());
        }
        if (traced) {
            tcl.removeTrace();
        }
    }

    @ParameterizedTest(name = "traced {0}")
    @ValueSource(booleans = {false, true})
    void wordsKeptOrChangedByOneCallDoNotShowInAnother(boolean traced) {
        List<String[]> kept = new ArrayList<>();
        runCalls(traced, kept::add);
        for (int i = 0; i < CALLS.length; i++) {
            assertEquals(Arrays.asList(CALLS[i]), Arrays.asList(kept.get(i)), "call " + i + " kept");
        }

        tcl.unregisterCommand("k");
        List<List<String>> arrived = new ArrayList<>();
        runCalls(traced, words -> {
            arrived.add(List.of(words));
            Arrays.fill(words, "changed");
        });
        for (int i = 0; i < CALLS.length; i++) {
            assertEquals(Arrays.asList(CALLS[i]), arrived.get(i), "call " + i + " after changes");
        }
    }

    @Test
    void aNestedCallWithAsManyWordsLeavesTheOuterWordsAndTheNextCallRight() {
        tcl.registerCommand("show", words -> String.join(",", words));
        // The outer call's long last word and the inner call's short one share an element.
        tcl.registerCommand("nest", words -> String.join(",", words) + ";"
                + tcl.eval("show q r").result() + ";" + String.join(",", words));
        tcl.setVar("long", LONG);
        assertEquals("nest,a," + LONG + ";show,q,r;nest,a," + LONG, tcl.eval("nest a $long").result());
        assertEquals("show,q,r", tcl.eval("show q r").result());
        assertEquals("nest,q,r;show,q,r;nest,q,r", tcl.eval("nest q r").result());
    }

    @ParameterizedTest(name = "traced {0}")
    @ValueSource(booleans = {false, true})
    void aLongWordIsNotKeptAliveAfterItsCall(boolean traced) throws InterruptedException {
        List<WeakReference<String>> word = new ArrayList<>();
        java.util.function.Consumer<String[]> keepWeakly = words -> {
            if (word.isEmpty()) {
                word.add(new WeakReference<>(words[1]));
            }
        };
        tcl.setVar("long", "x".repeat(100_000));
        if (traced) {
            // A built-in command: only the trace hands its words to Java.
            tcl.installTrace(1, false, (level, command, words) -> keepWeakly.accept(words));
            tcl.evalOrThrow("list $long b");
            tcl.removeTrace();
        } else {
            tcl.registerCommand("k", words -> {
                keepWeakly.accept(words);
                return "";
            });
            tcl.evalOrThrow("k $long b");
        }
        tcl.evalOrThrow("unset long");
        for (int i = 0; i < 10 && word.get(0).get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        assertTrue(word.get(0).get() == null, "the long word is still reachable after its call");
    }

    /**
     * A piece next to one of the channel's recent pieces, shorter, longer or different at its
     * first or last byte, arrives as written, and the recent one still does afterwards.
     */
    @Test
    void outputPiecesNextToARecentOneArriveAsWritten() {
        List<String> out = new ArrayList<>();
        tcl.openOutputChannel("near", out::add);
        for (String recent : List.of("a", "ab", "hello, world", "x".repeat(39) + "y")) {
            int last = recent.length() - 1;
            List<String> near = new ArrayList<>(List.of(recent + "!",
                    recent.substring(0, last) + "?", "?" + recent.substring(1)));
            if (last > 0) {
                near.add(recent.substring(0, last));
            }
            for (String piece : near) {
                out.clear();
                for (String t : List.of(recent, recent, recent, piece, recent)) {
                    tcl.setVar("v", t);
                    tcl.evalOrThrow("puts -nonewline near $v");
                }
                assertEquals(List.of(recent, recent, recent, piece, recent), out,
                        recent + " then " + piece);
            }
        }
    }
}
