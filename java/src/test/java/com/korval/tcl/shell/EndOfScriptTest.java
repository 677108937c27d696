package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** What the end of a script does with output still pending, as tclsh's exit does. */
class EndOfScriptTest {

    /**
     * A non-blocking channel's pending output is dropped (the reader here reads nothing until
     * the program has ended); a blocking channel's is written.
     */
    @Test
    void dropsNonBlockingOutputAndWritesBlocking(@TempDir Path dir) throws Exception {
        Path script = Files.writeString(dir.resolve("end.tcl"), String.join("\n",
                "fconfigure stdout -blocking 0",
                "puts -nonewline stdout [string repeat A 655360]",
                "flush stdout",
                "fconfigure stderr -buffering full",
                "puts stderr done", ""));
        for (List<String> program : List.of(ShellTest.tclsh(script.toString()), ShellTest.shell(script.toString()))) {
            Path err = dir.resolve("err.txt");
            Process p = new ProcessBuilder(program).directory(dir.toFile())
                    .redirectError(err.toFile()).start();
            p.getOutputStream().close();
            boolean ended = p.waitFor(60, TimeUnit.SECONDS);
            byte[] out = p.getInputStream().readAllBytes();
            if (!ended) {
                p.destroyForcibly();
            }
            assertTrue(ended, program + " ended without a reader");
            assertEquals(0, p.exitValue(), program.toString());
            assertTrue(out.length < 655360, program + " wrote all " + out.length + " bytes");
            String errText = Files.readString(err);
            assertFalse(TestSupport.JNI_PROBLEM.matcher(errText).find(), errText);
            assertEquals("done\n", errText, program.toString());
        }
    }
}
