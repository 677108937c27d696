package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Texts beyond Tcl's 2147483647-byte limit for one value: refused with a clear exception before
 * Tcl sees them, never shortened, and the interpreter goes on working. Each case runs in a child
 * JVM with a heap that holds the 1.1-billion-character strings (a crash fails the case, not the
 * suite); on a machine with less than 12 GB of memory the cases are skipped.
 */
class OverLimitHostileTest {
    private static final long NEEDED_KB = 12L * 1024 * 1024;
    private static final String OVER = " is 2200000000 bytes in modified UTF-8, more than Tcl's limit"
            + " of 2147483647 bytes";

    @BeforeAll
    static void enoughMemory() throws IOException {
        long totalKb = Files.readAllLines(Path.of("/proc/meminfo")).stream()
                .filter(l -> l.startsWith("MemTotal:"))
                .mapToLong(l -> Long.parseLong(l.replaceAll("[^0-9]", ""))).findFirst().orElse(0);
        if (totalKb < NEEDED_KB) {
            System.out.println("SKIPPED: the over-2-GB cases need 12 GB of memory; this machine has "
                    + totalKb / 1024 + " MB");
        }
        Assumptions.assumeTrue(totalKb >= NEEDED_KB, "needs 12 GB of memory, the machine has "
                + totalKb / 1024 + " MB");
    }

    private static TestSupport.Run child(String way) throws Exception {
        return TestSupport.runJava(TestSupport.testClasspath(),
                List.of("-Xmx6g", "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()),
                OverLimitChild.class.getName(), way);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "setVar       | java.lang.IllegalArgumentException: value" + OVER,
        "eval         | java.lang.IllegalArgumentException: script is 2200000016 bytes in modified"
                + " UTF-8, more than Tcl's limit of 2147483647 bytes",
        "answer       | 1 the Java command's answer" + OVER,
        "mergeElement | java.lang.IllegalArgumentException: elements[1]" + OVER,
        "mergeTotal   | java.lang.IllegalArgumentException: the merged list may need up to 2200000006"
                + " bytes, more than Tcl's limit of 2147483647 bytes",
        "mergeWhole   | 1100000006",
    })
    void aTextOverTheLimitIsRefusedAndNothingIsCut(String way, String expected) throws Exception {
        TestSupport.Run run = child(way).assertNoJniProblem().assertStatus(0);
        List<String> lines = run.output.lines().filter(l -> l.matches("(RESULT|AFTER) .*")).toList();
        assertEquals(List.of("RESULT " + expected, "AFTER 42"), lines, run.output);
    }

    /**
     * A script that grows a value past the limit itself makes Tcl panic, which aborts the process
     * as it aborts tclsh; what reaches standard error says so and why.
     */
    @Test
    void aScriptThatGrowsAValuePastTheLimitEndsTheProcessSayingWhy() throws Exception {
        TestSupport.Run run = child("grow").assertNoJniProblem();
        assertEquals(134, run.status, run.output);
        assertTrue(run.output.contains("Tcl panic: max size for a Tcl value (2147483647 bytes) exceeded"
                + " (a script made a value longer than Tcl allows); Tcl cannot go on, so the process"
                + " (the Java VM with it) is aborted\n"), run.output);
    }
}
