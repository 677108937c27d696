package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Scripts that run their interpreter again through {@code info nameofexecutable}, as scripts
 * and Tcl's own tests do: the shell's launcher behaves as tclsh does.
 */
class RunAgainTest {

    /** A child that reports what it was given and how it was started. */
    private static final String CHILD = String.join("\n",
            "puts \"argv=$argv argc=$argc argv0=[file tail $argv0] script=[file tail [info script]]\"",
            "puts \"executable=[file executable [info nameofexecutable]] interactive=$tcl_interactive\"",
            "puts \"in a child interpreter too: [expr {[interp eval [interp create] info nameofexecutable]",
            "        eq [info nameofexecutable]}]\"",
            "exit [lindex $argv 0]",
            "");

    /** Parent scripts: a script file with arguments, a script on standard input, a pipe. */
    @ParameterizedTest
    @ValueSource(strings = {
        "puts [exec [info nameofexecutable] child.tcl 0 {a b} c]",
        "catch {exec [info nameofexecutable] child.tcl 3} msg options\n"
            + "puts $msg\nputs [lreplace [dict get $options -errorcode] 1 1 PID]",
        "puts [exec [info nameofexecutable] << {puts \"[expr {6 * 7}] $argc $tcl_interactive\"\n"
            + "puts [expr {$argv0 eq [info nameofexecutable]}]; puts [info exists env(PWD)]}]",
        "set f [open |[list [info nameofexecutable]] r+]\n"
            + "puts $f {puts [string toupper [gets stdin]]}\nputs $f hello\nflush $f\n"
            + "puts [gets $f]\nclose $f",
        "set f [open |[list [info nameofexecutable] child.tcl 0 x] r]\nputs [read $f]\nclose $f",
        // The end leaves a pipeline's processes running, as tclsh's exit does.
        "set f [open {|sleep 100 2>/dev/null} r+]\nputs -nonewline $f unread\nputs [llength [pid $f]]",
    })
    void runsAgainAsTclshDoes(String parent, @TempDir Path dir) throws Exception {
        Files.writeString(dir.resolve("child.tcl"), CHILD);
        Files.writeString(dir.resolve("parent.tcl"), parent + "\n");
        ShellTest.assertSameAsTclsh(dir, null, "parent.tcl");
    }

    @Test
    void aRelativeJarRunsFromAnotherFolder(@TempDir Path dir) throws Exception {
        Path jar = Files.copy(com.korval.tcl.interpreter.TestSupport.jar(), dir.resolve("shell.jar"));
        Path elsewhere = Files.createDirectory(dir.resolve("elsewhere"));
        Files.writeString(elsewhere.resolve("child.tcl"), CHILD);
        Files.writeString(dir.resolve("parent.tcl"),
                "cd elsewhere\nputs [exec [info nameofexecutable] child.tcl 0 x]\n");
        ShellTest.Outcome outcome = ShellTest.run(List.of(com.korval.tcl.interpreter.TestSupport.java(),
                "-Xcheck:jni", "-jar", jar.getFileName().toString(), "parent.tcl"), dir, null);
        assertEquals("argv=0 x argc=2 argv0=child.tcl script=child.tcl\nexecutable=1 interactive=0\n"
                + "in a child interpreter too: 1\n", outcome.out(), outcome.err());
    }

    @Test
    void theLauncherIsTheUsersOwnInTheCache(@TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        Files.writeString(dir.resolve("name.tcl"), "puts [info nameofexecutable]\n");
        Map<String, String> env = Map.of("XDG_CACHE_HOME", cache.toString());
        ShellTest.Outcome first = ShellTest.run(ShellTest.shell("name.tcl"), dir, null, env);
        ShellTest.Outcome second = ShellTest.run(ShellTest.shell("name.tcl"), dir, null, env);
        Path launcher = Path.of(first.out().trim());
        assertEquals(first.out(), second.out(), "the same launcher for the same JVM and jar");
        assertEquals(cache.resolve("mirn-tcl-bridge"), launcher.getParent());
        assertTrue(launcher.getFileName().toString().matches("tcl-shell-[0-9a-f]{16}"), launcher.toString());
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(launcher)));
        assertTrue(Files.readString(launcher).contains("\n\"-Xcheck:jni\"\n"), "the JVM's options are kept");
    }
}
