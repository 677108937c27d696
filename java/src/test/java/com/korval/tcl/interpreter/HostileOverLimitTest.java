package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Texts beyond Tcl's 2147483647-byte limit for one value: refused with a clear exception before
 * Tcl sees them, never shortened, and the interpreter goes on working. Each case runs in a child
 * JVM with a heap that holds the 1.1-billion-character strings (a crash fails the case, not the
 * suite); on a machine with less than 12 GB of memory the cases are skipped.
 */
class HostileOverLimitTest {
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

    /** JDK 25, where installed: its JNI string functions count lengths differently. */
    private static final Path JDK_25 = Path.of("/usr/lib/jvm/temurin-25-jdk-amd64/bin/java");

    private static TestSupport.Run child(String java, String way) throws Exception {
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni", "-Xmx6g",
                "-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()));
        if (!java.equals(TestSupport.java())) {
            command.add("--enable-native-access=ALL-UNNAMED");
        }
        command.addAll(List.of("-cp", TestSupport.testClasspath(),
                HostileOverLimitChild.class.getName(), way));
        return TestSupport.run(command);
    }

    /** Each way a text reaches Tcl, and what comes back, on this JDK and on JDK 25. */
    static Stream<Arguments> waysIn() {
        String[][] cases = {
            {"setVar", "java.lang.IllegalArgumentException: value" + OVER},
            {"eval", "java.lang.IllegalArgumentException: script is 2200000016 bytes in modified"
                    + " UTF-8, more than Tcl's limit of 2147483647 bytes"},
            {"answer", "1 the Java command's answer" + OVER},
            {"mergeElement", "java.lang.IllegalArgumentException: elements[1]" + OVER},
            {"mergeTotal", "java.lang.IllegalArgumentException: the merged list may need up to"
                    + " 2200000006 bytes, more than Tcl's limit of 2147483647 bytes"},
            // Under the limit although every character escaped would be over it: merged whole.
            {"mergeWhole", "1100000006"},
        };
        List<String> javas = new ArrayList<>(List.of(TestSupport.java()));
        if (Files.isExecutable(JDK_25)) {
            javas.add(JDK_25.toString());
        } else {
            System.out.println("JDK 25 not installed at " + JDK_25 + ": its cases are skipped");
        }
        return javas.stream().flatMap(java -> Stream.of(cases).map(c -> Arguments.of(c[0], c[1], java)));
    }

    @ParameterizedTest(name = "{0} on {2}")
    @MethodSource("waysIn")
    void aTextOverTheLimitIsRefusedAndNothingIsCut(String way, String expected, String java)
            throws Exception {
        TestSupport.Run run = child(java, way).assertNoJniProblem().assertStatus(0);
        List<String> lines = run.output.lines().filter(l -> l.matches("(RESULT|AFTER) .*")).toList();
        assertEquals(List.of("RESULT " + expected, "AFTER 42"), lines, run.output);
    }

    /**
     * A script that grows a value past the limit itself makes Tcl panic, which aborts the process
     * as it aborts tclsh; what reaches standard error says so and why.
     */
    @Test
    void aScriptThatGrowsAValuePastTheLimitEndsTheProcessSayingWhy() throws Exception {
        TestSupport.Run run = child(TestSupport.java(), "grow").assertNoJniProblem();
        assertEquals(134, run.status, run.output);
        assertTrue(run.output.contains("Tcl panic: max size for a Tcl value (2147483647 bytes) exceeded"
                + " (a script made a value longer than Tcl allows); Tcl cannot go on, so the process"
                + " (the Java VM with it) is aborted\n"), run.output);
    }
}
