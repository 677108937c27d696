package com.korval.tcl.shell;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** A script file runs as tclsh runs it: what Tcl says about where its commands are. */
class ScriptFileTest {

    @ParameterizedTest
    @ValueSource(strings = {
        // The top level is the file's, by line, as tclsh and source have it.
        "puts [dict remove [info frame 0] file]\nputs [file tail [dict get [info frame 0] file]]",
        "proc where {} {dict get [info frame -1] line}\n\nputs [where]\nputs [info frame]",
        "set l [list a \\\n  [dict get [info frame 0] line]]\nputs $l",
        // An error's stack trace ends with the file's line, a loop's body named.
        "foreach x {1 2} {\n  if {$x == 2} {\n    error \"at $x\"\n  }\n}",
        "return -code error {from the top}",
        "puts [info script]; return done\nputs unreached",
    })
    void reportsTheFileAndLineAsTclshDoes(String script, @TempDir Path dir) throws Exception {
        Files.writeString(dir.resolve("script.tcl"), script + "\n");
        ShellTest.assertSameAsTclsh(dir, null, "script.tcl");
    }
}
