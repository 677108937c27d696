package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Input that nests deeper than the thread's C stack holds, and recursion limits raised past it:
 * a parse, a Tcl error or a clear Java exception, never a dead JVM. Each run is a child JVM
 * with the JVM's default thread stack (no -Xss), on its main thread or on a thread made with a
 * given stack, so that a crash fails the test and not the suite.
 */
class DeepNestingHostileTest {
    /** The cases and what each must give; the child prints "name: outcome" for each. */
    private static Map<String, Supplier<String>> cases() {
        String deep = "[".repeat(5000) + "]".repeat(5000);
        // Compiled nesting that the recursion limit, not the text's own depth, must stop.
        String compiled = "set x " + "[if {[string length ".repeat(3000) + "]} {}]".repeat(3000);
        Map<String, Supplier<String>> cases = new LinkedHashMap<>();
        cases.put("parseScript", () -> parse(p -> p.parseScript("set x " + deep)));
        cases.put("parseScript nested", () -> parse(p -> p.parseScript(deep, true)));
        cases.put("parseQuotedString", () -> parse(p -> p.parseQuotedString("\"" + deep + "\"")));
        cases.put("parseExpr", () -> parse(p -> p.parseExpr("1+" + deep)));
        cases.put("parse shallow", () -> parse(p -> p.parseScript("set x " + "[a ".repeat(40)
                + "]".repeat(40)).commands().size()));
        cases.put("eval", () -> eval(tcl -> tcl.eval("set x " + deep)));
        // Short enough that the interpreter keeps its bytes and depth for the second and third.
        String keptDeep = "set x " + "[".repeat(500) + "]".repeat(500);
        cases.put("eval kept deep script thrice", () -> eval(tcl -> {
            String first = outcome(tcl.eval(keptDeep));
            String second = outcome(tcl.eval(keptDeep));
            TclResult third = tcl.eval(keptDeep);
            return outcome(third).equals(first) && second.equals(first) ? third
                    : tcl.eval("list {" + first + "} {" + second + "}");
        }));
        cases.put("eval shallow", () -> eval(tcl -> tcl.eval(
                "set x " + "[list ".repeat(20) + "]".repeat(20))));
        cases.put("interp eval recursion", () -> eval(tcl -> tcl.eval(
                "proc f n {interp eval {} [list f [incr n]]}; f 0")));
        cases.put("raised limit, compiled nesting", () -> eval(tcl -> {
            tcl.setVar("body", compiled);
            return tcl.eval("interp recursionlimit {} 1000000; proc p {} $body; p");
        }));
        cases.put("raised limit, interp eval", () -> eval(tcl -> tcl.eval(
                "interp recursionlimit {} 1000000;"
                + " proc f n {interp eval {} [list f [incr n]]}; f 0")));
        cases.put("child limit raised by its command", () -> eval(tcl -> {
            tcl.setVar("body", compiled);
            return tcl.eval("interp create c; c recursionlimit 1000000;"
                    + " c eval [list proc p {} $body]; c eval p");
        }));
        cases.put("grandchild limit raised by interp", () -> eval(tcl -> {
            tcl.setVar("body", compiled);
            return tcl.eval("interp create c; c eval [list set body $body]; c eval {"
                    + " interp create d; interp recursionlimit d 1000000;"
                    + " d eval [list proc p {} $body]; d eval p}");
        }));
        cases.put("raised limit reports what was set", () -> eval(tcl -> tcl.eval(
                "expr {[interp recursionlimit {} 1000000] == 1000000"
                + " && [interp recursionlimit {}] == 1000000}")));
        return cases;
    }

    private interface ParserWork {
        Object apply(NativeTclParser parser);
    }

    private interface TclWork {
        TclResult apply(NativeTclWrapper tcl);
    }

    private static String parse(ParserWork work) {
        try (NativeTclParser parser = new NativeTclParser()) {
            Object r = work.apply(parser);
            return r instanceof Integer ? "parsed " + r : "parsed";
        } catch (StackOverflowError e) {
            return "StackOverflowError " + e.getMessage();
        }
    }

    private static String eval(TclWork work) {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            return outcome(work.apply(tcl));
        }
    }

    private static String outcome(TclResult r) {
        String text = r.result().length() > 80 ? r.result().substring(0, 80) : r.result();
        return r.code() == 0 ? "ok " + text : "error " + r.errorCode() + " " + text;
    }

    /** Child JVM: args are the stack of the thread to run on in KB (0: the main thread). */
    public static void main(String[] args) throws Exception {
        long stackKb = Long.parseLong(args[0]);
        Runnable all = () -> {
            for (Map.Entry<String, Supplier<String>> c : cases().entrySet()) {
                System.out.println(c.getKey() + ": " + c.getValue().get());
            }
            System.out.println("done");
        };
        TestSupport.onStack(stackKb, all);
    }

    @ParameterizedTest
    @CsvSource({"java, 0", "java, 1024", "java, 256", "jdk25, 0", "jdk25, 256"})
    void deepInputAndRaisedLimitsGiveErrorsNotCrashes(String jvm, int stackKb) throws Exception {
        String java = TestSupport.javaNamed(jvm);
        if (java == null) {
            return;
        }
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary(),
                "-cp", TestSupport.testClasspath(), DeepNestingHostileTest.class.getName(),
                String.valueOf(stackKb)));
        TestSupport.Run run = TestSupport.run(command).assertNoJniProblem().assertStatus(0);
        Map<String, String> outcome = TestSupport.rowOutcomes(run.output);
        assertTrue(run.output.contains("done"), run.output);
        String stackError = "StackOverflowError Tcl text nests ";
        String limitError = "error TCL LIMIT STACK ";
        for (String name : List.of("parseScript", "parseScript nested", "parseQuotedString",
                "parseExpr")) {
            assertTrue(outcome.get(name).startsWith(stackError), name + ": " + outcome.get(name));
        }
        assertEquals("parsed 1", outcome.get("parse shallow"));
        assertTrue(outcome.get("eval").startsWith(limitError + "script nests 5000 levels deep"),
                outcome.get("eval"));
        assertTrue(outcome.get("eval shallow").startsWith("ok"), outcome.get("eval shallow"));
        // The three evaluations agree (else the outcome lists the first two); on the small stack
        // the text's own depth is refused, on larger ones the evaluation's levels.
        String kept = outcome.get("eval kept deep script thrice");
        assertTrue(kept.startsWith(stackKb == 256 ? limitError + "script nests 500 levels deep"
                : limitError + "too many nested"), kept);
        // Stopped by the recursion limit or by the stack check of the route they take.
        for (String name : List.of("interp eval recursion", "raised limit, compiled nesting",
                "raised limit, interp eval", "child limit raised by its command",
                "grandchild limit raised by interp")) {
            assertTrue(outcome.get(name).startsWith(limitError), name + ": " + outcome.get(name));
        }
        assertEquals("ok 1", outcome.get("raised limit reports what was set"));
    }
}
