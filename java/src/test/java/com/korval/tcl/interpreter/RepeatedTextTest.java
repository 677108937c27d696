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
}
