package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Texts that repeat from call to call (results, command words and answers, trace reports, output
 * pieces) are handed to Java again without being made again. These tests run every path with
 * more distinct repeating texts than any interpreter keeps, in orders that make kept texts give
 * way to others and come back, and check each text that arrives.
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
