package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The routes by which a short script made Tcl recurse in C past the end of a thread's stack:
 * each gives a Tcl error with the error code {@code TCL LIMIT STACK} (or runs, where Tcl takes
 * no C stack), never a dead JVM. The rows run in a child JVM with the JVM's default thread
 * stack (no -Xss), on its main thread or on a thread made with a given stack; the child names
 * each row before it runs it, so a crash names its row.
 */
class StackRoutesHostileTest {
    /** Brackets that open and close 2500 deep, in $o and $c. */
    private static final String DEEP = "set o [string repeat {[} 2500]; set c [string repeat {]} 2500];";

    /** Nine children, each inside the one before, each recursing through interp eval. */
    private static final String TOWER = "proc f {} {interp eval {} f}\n"
            + "proc tower n {interp recursionlimit {} 100000; if {$n == 0} f\n"
            + "  interp create c; c eval [list proc f {} [info body f]]\n"
            + "  c eval [list proc tower n [info body tower]]\n"
            + "  c eval [list tower [expr {$n - 1}]]}\n"
            + "tower 9";

    /** Row name, script; the expected outcome is in ROWS_EXPECTED. */
    private static final String[][] ROWS = {
        {"eval", DEEP + "eval \"set x $o$c\""},
        {"subst", DEEP + "subst \"$o$c\""},
        {"uplevel", DEEP + "proc p {} {uplevel 1 \"set x $::o$::c\"}; p"},
        {"namespace eval", DEEP + "namespace eval n \"set x $o$c\""},
        {"procedure body", DEEP + "proc p {} \"set x $o$c\"; p"},
        {"apply", DEEP + "apply [list {} \"set x $o$c\"]"},
        {"after", DEEP + "after 0 \"set x $o$c\"; update"},
        {"info complete", DEEP + "info complete \"$o$c\""},
        {"catch, body from a variable", DEEP + "set s \"set x $o$c\"; catch $s"},
        {"if, body from a variable", DEEP + "set s \"set x $o$c\"; if 1 $s"},
        {"foreach, body from a variable", DEEP + "set s \"set x $o$c\"; foreach i {1 2} $s"},
        {"child eval", DEEP + "interp create k; k eval \"set x $o$c\""},
        {"interp eval", DEEP + "interp create k; interp eval k \"set x $o$c\""},
        {"compiled bodies", "eval [string repeat \"if 1 \\{\" 3000][string repeat \\} 3000]"},
        {"regexp", "regexp [string repeat ( 4000]a[string repeat ) 4000] a"},
        {"regsub", "regsub -all -- [string repeat (?: 4000]a[string repeat ) 4000] a b"},
        {"string match", "string match [string repeat *a 20000] [string repeat a 20000]"},
        {"lsearch", "lsearch [list [string repeat a 20000]] [string repeat *a 20000]"},
        {"interp eval recursion", "proc f n {interp eval {} [list f [incr n]]}; f 0"},
        {"raised limit, interp eval recursion", "interp recursionlimit {} 1000000;"
                + " proc f n {interp eval {} [list f [incr n]]}; f 0"},
        {"tower of children", TOWER},
        {"nested namespaces", "namespace eval [string repeat ::a 10000] {}"},
        {"raised limit, lsort -command recursion", "interp recursionlimit {} 100000;"
                + " proc f n {if {$n > 0} {lsort -command [list g $n] {1 2}}};"
                + " proc g {n a b} {f [expr {$n - 1}]; return 0}; f 5000"},
        {"raised limit, update recursion", "interp recursionlimit {} 100000;"
                + " proc f n {if {$n > 0} {after 0 [list f [expr {$n - 1}]]; update}};"
                + " proc bg {m o} {lappend ::e [dict get $o -errorcode]}; interp bgerror {} bg;"
                + " f 5000; lsort -unique $::e"},
        {"raised limit, procedure recursion", "interp recursionlimit {} 20000;"
                + " proc f n {if {$n > 0} {f [expr {$n - 1}]} else {info level}}; f 15000"},
        {"raised limit answers what was set", "interp recursionlimit {} 20000"},
        {"child limit answers what was set", "interp create k; k recursionlimit 20000;"
                + " list [interp recursionlimit k] [k recursionlimit]"},
        {"coroutine yields through eval", "coroutine co apply {{} {yield 1; eval {yield 2};"
                + " uplevel 1 {yield 3}; return 4}}; list [co] [co] [co]"},
        {"alias deleting its child", "interp create k; interp alias k kill {} interp delete k;"
                + " k eval kill; interp exists k"},
        {"shallow eval", "eval {set x [list [list [list a]]]}"},
    };

    /** What each row gives: "LIMIT" for a TCL LIMIT STACK error, else "ok " and the result. */
    private static final Map<String, String> ROWS_EXPECTED = Map.ofEntries(
            Map.entry("raised limit, procedure recursion", "ok 15001"),
            Map.entry("raised limit answers what was set", "ok 20000"),
            Map.entry("child limit answers what was set", "ok 20000 20000"),
            Map.entry("coroutine yields through eval", "ok 2 3 4"),
            Map.entry("alias deleting its child", "ok 0"),
            Map.entry("raised limit, update recursion", "ok {TCL LIMIT STACK}"),
            Map.entry("shallow eval", "ok a"));

    private static String outcome(TclResult r) {
        if (r.code() == 0) {
            return "ok " + r.result();
        }
        String text = r.result().length() > 100 ? r.result().substring(0, 100) : r.result();
        return r.errorCode().startsWith("TCL LIMIT STACK") ? "LIMIT " + text
                : "error " + r.errorCode() + " " + text.replace('\n', ' ');
    }

    /**
     * Child JVM: args are the stack of the thread to run on in KB (0: the main thread), then the
     * names of the rows to run (none: all of them).
     */
    public static void main(String[] args) throws Exception {
        long stackKb = Long.parseLong(args[0]);
        List<String> only = List.of(args).subList(1, args.length);
        Runnable all = () -> {
            for (String[] row : ROWS) {
                if (!only.isEmpty() && !only.contains(row[0])) {
                    continue;
                }
                System.out.println("start " + row[0]);
                System.out.flush();
                try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                    System.out.println(row[0] + ": " + outcome(tcl.eval(row[1])));
                }
            }
            System.out.println("done");
        };
        TestSupport.onStack(stackKb, all);
    }

    @ParameterizedTest
    @CsvSource({"java, 0", "java, 256", "jdk25, 0", "jdk25, 256"})
    void everyRouteGivesATclErrorOrRuns(String jvm, int stackKb) throws Exception {
        String java = TestSupport.javaNamed(jvm);
        if (java == null) {
            return;
        }
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary(),
                "-cp", TestSupport.testClasspath(), StackRoutesHostileTest.class.getName(),
                String.valueOf(stackKb)));
        TestSupport.Run run = TestSupport.run(command).assertNoJniProblem();
        assertTrue(run.output.contains("done"), "the child died after the last row it started:\n"
                + run.output);
        run.assertStatus(0);
        Map<String, String> outcome = TestSupport.rowOutcomes(run.output);
        for (String[] row : ROWS) {
            String expected = ROWS_EXPECTED.getOrDefault(row[0], "LIMIT");
            String got = outcome.get(row[0]);
            if (expected.equals("LIMIT")) {
                assertTrue(got != null && got.startsWith("LIMIT"), row[0] + ": " + got);
            } else {
                assertEquals(expected, got, row[0]);
            }
        }
    }
}
