package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Every route by which a script could end the JVM, or the thread it runs on, behind the
 * application's back. Each route runs in a child JVM of its own (on the JVM's default thread
 * stack), so a route that ends or crashes it fails its case only.
 */
class HostileExitTest {

    /**
     * Runs in the child JVM: args are the mode ("eval" on the main thread, "thread" in the work
     * of a TclThread, "allow" on the main thread with Tcl's own exit; "bare-" before one for
     * interpreters without the script library) and the script. Prints what
     * the caller saw, then whether the script went on after its exit, and "hook" from a shutdown
     * hook.
     */
    public static void main(String[] args) throws Exception {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("hook")));
        // "bare-" before a mode: without the script library read into the interpreter.
        boolean bare = args[0].startsWith("bare-");
        String mode = bare ? args[0].substring("bare-".length()) : args[0];
        String script = args[1];
        InterpreterOptions options = new InterpreterOptions()
                .initScriptLibrary(!bare).allowExit(mode.equals("allow"));
        if (mode.equals("thread")) {
            TclThread thread = TclThread.start(options);
            CompletableFuture<String> work = thread.submit(t -> outcome(t, script));
            try {
                System.out.println(work.get(30, TimeUnit.SECONDS));
            } catch (ExecutionException e) {
                System.out.println("failed " + e.getCause());
            }
            thread.close();
            // A thread ended under the JVM once crashed the next full collection.
            for (int i = 0; i < 3; i++) {
                System.gc();
            }
            System.out.println("closed");
            return;
        }
        try (NativeTclWrapper tcl = new NativeTclWrapper(options)) {
            System.out.println(outcome(tcl, script));
            while (tcl.doOneEvent(0)) {
                // what the exit left for the loop: the report of a background error, if any
            }
            System.out.println("usable " + tcl.evalOrThrow("expr {6 * 7}").result());
        }
    }

    /**
     * What evaluating the script gave, and the value it gave the variable after, which it sets
     * once it goes on (seen by a trace, since inside work of a TclThread every later call of the
     * interpreter reports the exit too).
     */
    private static String outcome(NativeTclWrapper tcl, String script) {
        String[] after = {null};
        tcl.registerCommand("noteAfter", w -> after[0] = w[1]);
        tcl.evalOrThrow("trace add variable ::after write {apply {args {noteAfter $::after}}}");
        String seen;
        try {
            seen = "result " + tcl.eval(script).result();
        } catch (TclExitException e) {
            seen = "reported " + e.status();
        }
        return seen + ", after=" + after[0];
    }

    private static TestSupport.Run runRoute(String java, String mode, String script) throws Exception {
        return runRoute(java, List.of(), mode, script);
    }

    private static TestSupport.Run runRoute(String java, List<String> jvmOptions, String mode, String script)
            throws Exception {
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()));
        command.addAll(jvmOptions);
        command.addAll(List.of("-cp", TestSupport.testClasspath(), HostileExitTest.class.getName(), mode, script));
        return TestSupport.run(command).assertNoJniProblem();
    }

    /**
     * Routes that end only the evaluation: the caller gets the status as TclExitException, the
     * script does not go on, and the JVM and its thread live on.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // a child's exit, also caught, also at depth, also in a loop of the child
        "interp create c; c eval {catch {exit 4}; set ::after 1}; set after 2 | 4",
        "interp create c; interp create {c d}; c eval {d eval {while 1 {catch {exit 5}}}}; set after 1 | 5",
        "interp create c; c eval {interp create d; d eval {interp create e; e eval {catch {exit 6}}}}; set after 1 | 6",
        // the hidden exit of a safe child, also of one made by a child
        "interp create -safe s; catch {interp invokehidden s exit 7}; set after 1 | 7",
        "interp create c; c eval {interp create -safe s; catch {interp invokehidden s exit 8}}; set after 1 | 8",
        // interp renamed or called by a prefix still guards the children it makes
        "rename interp i2; i2 cr c; catch {c eval {exit 9}}; set after 1 | 9",
        "proc make {} {interp create c}; make; catch {c eval exit}; set after 1 | 0",
        // from an event of a child: no background error is reported for it
        "interp create c; c eval {after 0 {exit 10}}; vwait forever; set after 1 | 10",
        // the Thread extension's thread::exit, in the interpreter and in a child
        "package require Thread; catch {thread::exit 11}; set after 1 | 11",
        "package require Thread; thread::exit | 666",
        "interp create c; c eval {package require Thread; catch {thread::exit 12}}; set after 1 | 12"})
    void routesEndTheEvaluationOnly(String script, int status) throws Exception {
        for (String mode : new String[] {"eval", "thread"}) {
            TestSupport.Run run = runRoute(TestSupport.java(), mode, script);
            run.assertStatus(0);
            assertEquals(List.of("reported " + status + ", after=null"), lines(run, "reported", "result"),
                    mode + ": " + run.output);
            assertEquals(List.of(), lines(run, "    while executing"), "a background error: " + run.output);
            if (mode.equals("eval")) {
                assertEquals(List.of("usable 42"), lines(run, "usable"), run.output);
            } else {
                assertEquals(List.of("closed"), lines(run, "closed"), run.output);
            }
        }
    }

    /**
     * A child reads its init.tcl (here from the process's script library, a folder of the
     * test's, which the interpreter itself does not read) inside interp create, before that
     * returns: its exit there is guarded too.
     */
    @Test
    void anExitInTheInitScriptOfAChildEndsTheEvaluationOnly() throws Exception {
        Path library = Files.createTempDirectory("init-exit");
        try {
            Files.writeString(library.resolve("init.tcl"), "exit 19\n");
            for (String mode : new String[] {"bare-eval", "bare-thread"}) {
                TestSupport.Run run = runRoute(TestSupport.java(),
                        List.of("-D" + NativeTclWrapper.SCRIPT_LIBRARY_PROPERTY + "=" + library), mode,
                        "catch {interp create c}; set after 1");
                run.assertStatus(0);
                assertEquals(List.of("reported 19, after=null"), lines(run, "reported", "result"),
                        mode + ": " + run.output);
            }
        } finally {
            Files.deleteIfExists(library.resolve("init.tcl"));
            Files.delete(library);
        }
    }

    /**
     * An exit in an interpreter that the Thread extension made for a thread of its own
     * (thread::create, tpool), or in a child of one, ends that thread only; the script that
     * made it goes on and the JVM lives on.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "set t [thread::create -joinable {exit 13}]; set after [thread::join $t] | 13",
        "catch {thread::send [thread::create] {exit 14}} m; set after $m | target thread died",
        "catch {thread::send [thread::create] {interp create c; c eval {exit 15}}} m; set after $m"
            + " | target thread died",
        "catch {thread::send [thread::create] {interp create -safe s; s invokehidden exit 16}} m;"
            + " set after $m | target thread died",
        "set p [tpool::create]; tpool::post -detached $p {exit 17}; after 200; set j [tpool::post $p {expr 6*7}];"
            + " tpool::wait $p $j; set after [tpool::get $p $j] | 42"})
    void threadsOfTheThreadExtensionEndThemselvesOnly(String script, String after) throws Exception {
        for (String mode : new String[] {"eval", "thread"}) {
            TestSupport.Run run = runRoute(TestSupport.java(), mode, "package require Thread; " + script);
            run.assertStatus(0);
            List<String> seen = lines(run, "reported", "result");
            assertEquals(1, seen.size(), mode + ": " + run.output);
            assertTrue(seen.get(0).endsWith(", after=" + after), mode + ": " + run.output);
        }
    }

    /**
     * Tcl's own exit, when asked for, ends the JVM through System.exit: with the status, after
     * the shutdown hooks, also on the newest JDK; so does the exit of a Thread extension's
     * thread made from such an interpreter, as in tclsh.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "allow | exit 42 | 42",
        "allow | interp create c; c eval {exit 43} | 43",
        "allow | package require Thread; thread::create {exit 44}; after 20000 | 44"})
    void otherExitsEndTheJvmInOrder(String mode, String script, int status) throws Exception {
        TestSupport.onBothJdks(java -> {
            TestSupport.Run run = runRoute(java, mode, script);
            run.assertStatus(status);
            assertEquals(List.of("hook"), lines(run, "hook", "reported", "result", "closed"),
                    java + ": " + run.output);
        });
    }

    private static List<String> lines(TestSupport.Run run, String... prefixes) {
        return run.output.lines()
                .filter(l -> List.of(prefixes).stream().anyMatch(l::startsWith))
                .toList();
    }
}
