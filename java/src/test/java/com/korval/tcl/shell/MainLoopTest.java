package com.korval.tcl.shell;

import java.nio.file.Path;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The loop that reads commands from standard input, and when it runs: as tclsh's own. */
class MainLoopTest {

    /** tcl_interactive is the loop's: a script turns prompts and results on, and only booleans. */
    @ParameterizedTest
    @ValueSource(strings = {
        "set tcl_interactive foo\nputs $tcl_interactive",
        "set tcl_interactive 1\nexpr {6 * 7}\nset tcl_interactive no\nexpr {6 * 8}",
        "set tcl_prompt1 {puts -nonewline stdout \"one \"}\nset tcl_prompt2 {puts -nonewline stdout \"two \"}\n"
            + "set tcl_interactive 1\nputs {This is\na test}",
        "set tcl_interactive 1\nclose stdin",
        "set tcl_prompt1 {error foo}\nset tcl_interactive 1\nset errorInfo",
    })
    void tclInteractiveIsTheLoops(String input, @TempDir Path dir) throws Exception {
        ShellTest.assertSameAsTclsh(dir, input);
    }

    /**
     * Each command read is recorded and compiled as tclsh's loop does it: nested brackets and
     * inline bodies take no level of the recursion limit (a raised one included, as deep as
     * tclsh goes), and history lists the commands.
     */
    @ParameterizedTest
    @ValueSource(strings = {
        "interp recursionlimit {} 50\nset n 0\nproc r {} {incr ::n; r}\ncatch r\nputs $n\n"
            + "set n 0\nputs [catch {list [list [r]]}]/$n",
        "interp recursionlimit {} 10000\nset n 0\nproc r {} {incr ::n; r}\ncatch r\nset m $n\n"
            + "proc a {max} {if {[info level] < $max} {a $max} else {regexp {^ ?} x}}\n"
            + "puts [list $m [a $m]]",
        "set a 1\nincr a\nputs [history]",
    })
    void commandsTakeTheLevelsTheyTakeInTclsh(String input, @TempDir Path dir) throws Exception {
        ShellTest.assertSameAsTclsh(dir, input);
    }

    /** A first argument starting with "-" is no script: standard input runs, argv has them all. */
    @ParameterizedTest
    @ValueSource(strings = {"-x a", "- a", "-enc utf-8 s.tcl", "-encoding utf-8 -x"})
    void aFirstArgumentWithADashReadsStandardInput(String args, @TempDir Path dir) throws Exception {
        ShellTest.assertSameAsTclsh(dir, "puts [list $argc $argv $tcl_interactive]\n", args.split(" "));
    }
}
