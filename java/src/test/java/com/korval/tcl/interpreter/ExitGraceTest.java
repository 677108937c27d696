package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Tcl's own exit (allowExit) ends the JVM through System.exit, whose shutdown hooks may wait
 * for Tcl work that the exiting thread holds up: the JVM still ends, with the exit's status.
 * Each case runs in a child JVM, on JDK 17 and the newest JDK.
 */
class ExitGraceTest {

    /** Runs in the child JVM: args[0] is the case. Prints "hook ..." from its shutdown hook. */
    public static void main(String[] args) throws Exception {
        InterpreterOptions allowed = new InterpreterOptions().initScriptLibrary(true).allowExit(true);
        switch (args[0]) {
            case "hook-closes" -> {
                // The hook closes the TclThread whose script is exiting.
                TclThread exiting = TclThread.start(allowed);
                hook(() -> {
                    exiting.close();
                    return "closed";
                });
                exiting.eval("exit 3");
            }
            case "hook-waits" -> {
                // The hook waits for work of the TclThread whose script is exiting.
                TclThread exiting = TclThread.start(allowed);
                hook(() -> "waited " + exiting.eval("set x 1").get().result());
                exiting.eval("exit 3");
            }
            case "thread-send" -> {
                // The hook closes a TclThread that waits in thread::send for the exiting thread.
                NativeTclWrapper tcl = new NativeTclWrapper(allowed);
                String id = tcl.evalOrThrow("package require Thread; thread::id").result();
                TclThread waiting = TclThread.start(new InterpreterOptions().initScriptLibrary(true));
                waiting.eval("package require Thread").get(30, TimeUnit.SECONDS);
                hook(() -> {
                    waiting.close();
                    return "closed";
                });
                waiting.eval("thread::send " + id + " {set y 1}");
                Thread.sleep(300);
                tcl.eval("exit 3");
            }
            default -> throw new IllegalArgumentException(args[0]);
        }
        Thread.sleep(60_000);
        System.out.println("not ended");
    }

    @FunctionalInterface
    interface HookWork {
        String run() throws Exception;
    }

    private static void hook(HookWork work) {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            System.out.println("hook started");
            try {
                System.out.println("hook " + work.run());
            } catch (Exception e) {
                System.out.println("hook failed " + e);
            }
        }));
    }

    /**
     * The JVM ends with the exit's status: when the hook's close returns (it waits at most half
     * the grace time), else after the grace time, by a halt that cuts the waiting hook short.
     * Where the hook must get to its end, the grace time leaves it seconds for that on a loaded
     * machine; where the halt is the point, it is half a second.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "hook-closes | 6000 | hook started, hook closed",
        "hook-waits  |  500 | hook started",
        "thread-send | 6000 | hook started, hook closed"})
    void anExitWhoseHooksWaitForTclStillEndsTheJvm(String mode, int graceMillis, String hookLines)
            throws Exception {
        TestSupport.onBothJdks(java -> {
            TestSupport.Run run = TestSupport.run(List.of(java, "-Xcheck:jni",
                    "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary(),
                    "-D" + InterpreterOptions.EXIT_GRACE_PROPERTY + "=" + graceMillis,
                    "-cp", TestSupport.testClasspath(), ExitGraceTest.class.getName(), mode));
            run.assertNoJniProblem().assertStatus(3);
            assertEquals(List.of(hookLines.split(", ")),
                    run.output.lines().filter(l -> l.startsWith("hook") || l.startsWith("not")).toList(),
                    java + ": " + run.output);
        });
    }
}
