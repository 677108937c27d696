package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** evalFile: a script file evaluated as Tcl evaluates a file, its errors and misuse. */
class EvalFileTest {

    @Test
    void evaluatesTheFileAsItsSource(@TempDir Path dir) throws Exception {
        Path file = Files.writeString(dir.resolve("s.tcl"), "set a 1\nset where [info frame 0]\n"
                + "set name [info script]\nreturn [string length \u00e9t\u00e9]\n", StandardCharsets.ISO_8859_1);
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            TclResult r = tcl.evalFile(file.toString(), "iso8859-1");
            assertEquals(new TclResult(NativeTclWrapper.TCL_OK, "3", null), r);
            assertEquals("source 2 " + file, tcl.evalOrThrow("dict get $where type").result() + " "
                    + tcl.evalOrThrow("dict get $where line").result() + " "
                    + tcl.evalOrThrow("dict get $where file").result());
            assertEquals(file.toString(), tcl.getVar("name"));
            assertEquals("", tcl.evalOrThrow("info script").result(), "put back afterwards");
        }
    }

    @Test
    void reportsErrorsAsTclDoes(@TempDir Path dir) throws Exception {
        Path file = Files.writeString(dir.resolve("e.tcl"), "\n\nerror boom\n");
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            TclResult r = tcl.evalFile(file.toString(), null);
            assertEquals("boom", r.result());
            assertTrue(r.errorInfo().endsWith("(file \"" + file + "\" line 3)"), r.errorInfo());
            String missing = dir.resolve("missing.tcl").toString();
            assertEquals("couldn't read file \"" + missing + "\": no such file or directory",
                    tcl.evalFile(missing, null).result());
            assertEquals("unknown encoding \"no-such\"", tcl.evalFile(file.toString(), "no-such").result());
        }
    }

    @Test
    void refusesMisuse(@TempDir Path dir) {
        NativeTclWrapper tcl = new NativeTclWrapper();
        assertThrows(NullPointerException.class, () -> tcl.evalFile(null, null));
        tcl.close();
        assertThrows(IllegalStateException.class, () -> tcl.evalFile(dir.resolve("x").toString(), null));
    }
}
