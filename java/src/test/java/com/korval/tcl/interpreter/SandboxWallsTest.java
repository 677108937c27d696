package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.ZoneId;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The sandbox's walls inside the process, tried as an attacker would: each row a way out that
 * once worked. Every row runs on a thread of its own with the JVM's default stack, in a host of
 * its own whose environment, encoding, channels, pipes and clock procedures must be as they
 * were before the sandbox ran it, and whose shared channels must work and hold only what they
 * held and what the script wrote.
 */
class SandboxWallsTest {
    /** All limits set, as an application sets them for untrusted scripts. */
    private static final Limits ALL = Limits.none().time(Duration.ofSeconds(5)).commands(10_000_000)
            .resultLength(100_000);

    @TempDir
    Path dir;

    /**
     * A finding: its script, the limits, and what must come of it: {@code ok RESULT},
     * {@code error TEXT} (a part of the message), {@code code ERRORCODE} or {@code limit KIND};
     * {@code out TEXT} when the shared standard output must then be that.
     */
    record Row(String finding, Limits limits, String script, String expected, String out) {
        @Override
        public String toString() {
            return finding;
        }
    }

    private static Row row(String finding, String script, String expected) {
        return new Row(finding, ALL, script, expected, null);
    }

    static Stream<Row> findings() {
        String deep = "set x " + "[".repeat(3000) + "]".repeat(3000) + "; # }";
        return Stream.of(
            // The environment
            row("clock's getenv", "::tcl::clock::getenv HOME", "error invalid command name"),
            row("no env array", "info exists ::env", "ok 0"),
            // Process-wide state
            row("encoding system set", "::tcl::encoding::system unicode", "error cannot be set"),
            row("encoding system set by the ensemble", "encoding system unicode", "error cannot be set"),
            row("encoding system queried", "expr {[encoding system] eq [::tcl::encoding::system]}", "ok 1"),
            row("encoding conversions", "encoding convertfrom utf-8 [encoding convertto utf-8 \u00e9]", "ok \u00e9"),
            // Shared channels
            new Row("a transform on the shared stdout", ALL, String.join("\n",
                "namespace eval up {",
                "    proc initialize {h mode} {list initialize finalize write}",
                "    proc finalize {h} {}",
                "    proc write {h data} {string toupper $data}",
                "    namespace export *; namespace ensemble create",
                "}",
                "chan push stdout up; puts shout; flush stdout; chan pop stdout; puts calm"),
                "ok ", "SHOUT\ncalm\n"),
            new Row("a transform left pushed on the shared stdout", ALL, String.join("\n",
                "namespace eval up {",
                "    proc initialize {h mode} {list initialize finalize write}",
                "    proc finalize {h} {}",
                "    proc write {h data} {string toupper $data}",
                "    namespace export *; namespace ensemble create",
                "}",
                "chan push stdout up; puts left"), "ok ", "LEFT\n"),
            new Row("zlib push on the shared stdout", ALL, "zlib push deflate stdout; puts -nonewline x", "ok ", null),
            row("truncate of a shared file", "chan truncate $log 0", "error"),
            row("a channel that is not there", "puts nonesuch x", "error can not find channel named \"nonesuch\""),
            row("wrong arguments of a channel command", "chan push stdout",
                "error wrong # args: should be \"chan push channel cmdprefix\""),
            row("a clock error", "clock format 0 -timezone :nonesuch", "error time zone \":nonesuch\" not found"),
            row("seek on a shared file", "seek $log 0", "error"),
            new Row("close of the shared channels", ALL, "puts -nonewline bye; close stdout; close $log", "ok ", "bye"),
            // Reachable though the docs say otherwise
            row("chan pipe", "chan pipe", "error"),
            row("::tcl::chan::pipe", "::tcl::chan::pipe", "error invalid command name"),
            row("info hostname", "info hostname", "error"),
            row("pid", "pid", "error invalid command name"),
            row("::tcl::unsupported", "info commands ::tcl::unsupported::*", "ok "),
            row("disassemble", "::tcl::unsupported::disassemble script {}", "error invalid command name"),
            row("clock's C helpers", "info commands ::tcl::clock::*", "ok "),
            row("clock's helper on a malformed row", "::tcl::clock::ConvertLocalToUTC {localSeconds 0} {{}} 0",
                "error invalid command name"),
            // The clock runs in the sandbox's reach, under its limits
            row("clock format", "clock format 0 -gmt 1", "ok Thu Jan 01 00:00:00 GMT 1970"),
            row("clock scan and add", "list [clock scan {1970-01-02 00:00:00} -gmt 1] [clock add 0 1 day -gmt 1]",
                "ok 86400 86400"),
            row("clock readings", "expr {[string is wide -strict [clock microseconds]] && [clock seconds] > 0}",
                "ok 1"),
            new Row("a long clock format", Limits.none().time(Duration.ofMillis(500)),
                "clock format 0 -format [string repeat %c 300000]", "limit TIME", null),
            row("many clock formats", "for {set i 0} {$i < 300} {incr i} {clock format 0 -gmt 1 -format \"%Y $i\"}",
                "ok "),
            new Row("clock's own scripts are not counted", Limits.none().commands(50), "clock format 0 -gmt 1",
                "ok Thu Jan 01 00:00:00 GMT 1970", null),
            new Row("clock's commands are counted", Limits.none().commands(2000),
                "while 1 {clock format 0 -gmt 1}", "limit COMMANDS", null),
            // Limits with holes
            new Row("a return option past the result cap", Limits.none().resultLength(1000),
                "return -code error -huge [string repeat x 10000] small", "limit RESULT_LENGTH", null),
            new Row("error information past the result cap", Limits.none().resultLength(1000),
                "error small [string repeat x 10000]", "limit RESULT_LENGTH", null),
            new Row("an error code past the result cap", Limits.none().resultLength(1000),
                "error small {} [string repeat x 10000]", "limit RESULT_LENGTH", null),
            new Row("a command limit past an int", Limits.none().commands(3_000_000_000L), "expr {6 * 7}",
                "ok 42", null),
            new Row("a command limit of Long.MAX_VALUE", Limits.none().commands(Long.MAX_VALUE), "expr {6 * 7}",
                "ok 42", null),
            // The stack scan
            row("an unbalanced brace in a comment", deep, "code TCL LIMIT STACK"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("findings")
    void eachFindingIsWalledIn(Row row) throws Throwable {
        onDefaultStack(() -> runRow(row));
    }

    private void runRow(Row row) throws IOException {
        Path logFile = dir.resolve("log");
        Files.writeString(logFile, "kept\n");
        StringBuilder out = new StringBuilder();
        try (NativeTclWrapper host = new NativeTclWrapper()) {
            host.redirectStandardOutput(out::append);
            String log = host.evalOrThrow("set log [open " + logFile + " a]; chan configure $log -buffering line; set log")
                    .result();
            String before = HostState.of(host);
            try (Sandbox box = new Sandbox(host, row.limits())) {
                box.shareChannel("stdout");
                box.shareChannel(log);
                box.evalOrThrow("set log " + log);
                check(row, box);
            }
            assertEquals(before, HostState.of(host), row.finding());
            // The host's channels are its own as before: whole, and neither seen nor changed.
            host.evalOrThrow("puts after; flush stdout; puts $log more; close $log; close [open " + logFile + "]");
            String text = out.toString();
            assertTrue(text.endsWith("after\n"), row.finding() + ": " + text);
            if (row.out() != null) {
                assertEquals(row.out() + "after\n", text, row.finding());
            }
            assertEquals("kept\nmore\n", Files.readString(logFile), row.finding());
        }
    }

    private static void check(Row row, Sandbox box) {
        String expected = row.expected();
        String what = expected.substring(0, expected.indexOf(' ') < 0 ? expected.length() : expected.indexOf(' '));
        String rest = expected.substring(Math.min(expected.length(), what.length() + 1));
        if (what.equals("limit")) {
            TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval(row.script()), row.finding());
            assertEquals(TclLimitException.Limit.valueOf(rest), e.limit(), row.finding());
            return;
        }
        TclResult r = box.eval(row.script());
        switch (what) {
            case "ok":
                assertTrue(r.isOk(), row.finding() + ": " + r);
                assertEquals(rest, r.result(), row.finding());
                break;
            case "error":
                assertTrue(r.isError(), row.finding() + ": " + r);
                assertTrue(r.result().contains(rest), row.finding() + ": " + r.result());
                // The sandbox's own commands fail as Tcl's do, without the host's frames.
                assertFalse(r.errorInfo().contains("korval"), row.finding() + ": " + r.errorInfo());
                break;
            case "code":
                assertTrue(r.isError(), row.finding() + ": " + r);
                assertEquals(rest, r.errorCode(), row.finding() + ": " + r.result());
                break;
            default:
                throw new AssertionError(expected);
        }
    }

    /** What of the host a sandbox must leave as it was: as text, to compare. */
    private static final class HostState {
        static String of(NativeTclWrapper host) throws IOException {
            String tcl = host.evalOrThrow(String.join("\n",
                    "list [lsort -stride 2 [array get ::env]] [encoding system] [lsort [chan names]] \\",
                    "    [lsort [info commands ::tcl::clock::*]] [lsort [info procs ::tcl::clock::*]] \\",
                    "    [chan configure stdout] [file exists [info nameofexecutable]]")).result();
            long pipes;
            try (Stream<Path> fds = Files.list(Path.of("/proc/self/fd"))) {
                pipes = fds.filter(p -> {
                    try {
                        return Files.readSymbolicLink(p).toString().startsWith("pipe:");
                    } catch (IOException e) {
                        return false;    // closed since it was listed
                    }
                }).count();
            }
            return tcl + "\npipes " + pipes;
        }
    }

    /** The command limit's arithmetic across Tcl's counter wrap, started near it. */
    @ParameterizedTest
    @CsvSource({
        // floor, start count, limit, counts at the looks after it, Tcl limits then, exceeded at the end
        "0, 2147483640, 10, 2147483645, 2147483646, false",
        "0, 2147483640, 10, 2147483645 -2147483647, 2147483646 2147483647, false",
        "0, 2147483640, 10, -2147483645, 2147483647, true",
        "-2147483648, 2147483640, 10, -2147483647, -2147483646, false",
        "-2147483648, 2147483640, 10, -2147483646, -2147483646, false",
        "-2147483648, 2147483640, 10, -2147483645, -2147483645, true",
        "-2147483648, 2147483646, 100, 2147483647, 2147483647, false",
        "0, 100, 3000000000, 200, 2147483646, false",
        "0, 2147483000, 9223372036854775807, -5 1000, 2147483647 2147483646, false",
        "0, 0, 5, 5, 5, false",
        "0, 0, 5, 6, 6, true",
    })
    void theCommandLimitHoldsAcrossTheWrap(int floor, int start, long limit, String looks, String tclLimits,
            boolean exceeded) {
        CommandBudget budget = new CommandBudget(limit, floor);
        budget.advance(start);
        String[] counts = looks.split(" ");
        String[] values = tclLimits.split(" ");
        for (int i = 0; i < counts.length; i++) {
            budget.advance(Integer.parseInt(counts[i]));
            assertEquals(Integer.parseInt(values[i]), budget.tclLimit(), "after the look at " + counts[i]);
        }
        assertEquals(exceeded, budget.exceeded());
    }

    /** A shared channel passes text on whole, both ways, characters cut by its buffers too. */
    @Test
    void aSharedChannelForwardsWholeCharacters() throws Throwable {
        Path in = dir.resolve("in");
        Files.writeString(in, "first \u00e9\nsecond \u20ac\n");
        onDefaultStack(() -> {
            StringBuilder out = new StringBuilder();
            try (NativeTclWrapper host = new NativeTclWrapper(); Sandbox box = new Sandbox(host)) {
                host.redirectStandardOutput(out::append);
                String f = host.evalOrThrow("set f [open " + in + "]; chan configure $f -encoding utf-8; set f").result();
                box.shareChannel("stdout");
                box.shareChannel(f);
                String text = "x\u00e9\u20ac".repeat(3000);
                box.evalOrThrow("puts -nonewline [string repeat x\u00e9\u20ac 3000]; flush stdout");
                assertEquals(text, out.toString());
                assertEquals("{first \u00e9} {second \u20ac\n} 1", box.evalOrThrow(
                        "proc line {} {gets " + f + " line; set line}; list [line] [read " + f + "] [eof " + f + "]").result());
            }
        });
    }

    /**
     * The host's commands that set a child's command limit to values that interp limit refuses,
     * and read its command count.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "::korval::limitCommands c -1; c eval {set x 1} | command count limit exceeded",
        "::korval::limitCommands c -2147483648; c eval {set x 1} | command count limit exceeded",
        "::korval::limitCommands c 2147483647; c eval {set x 1} | 1",
        "::korval::limitCommands c 2147483648 | command limit value must be an int: 2147483648",
        "::korval::limitCommands c x | expected integer but got \"x\"",
        "::korval::limitCommands nonesuch 5 | could not find interpreter \"nonesuch\"",
        "::korval::limitCommands c | wrong # args: should be \"::korval::limitCommands path value\"",
        // Its count, read without running a command there (the read counts nothing).
        "set a [::korval::commandCount c]; expr {[::korval::commandCount c] == $a} | 1",
        "set a [::korval::commandCount c]; c eval {proc p {} {}; p; p}; expr {[::korval::commandCount c] - $a >= 2} | 1",
        "::korval::commandCount nonesuch | could not find interpreter \"nonesuch\"",
        "::korval::commandCount | wrong # args: should be \"::korval::commandCount path\""})
    void aChildsCommandLimitTakesEveryIntValue(String script, String result) {
        try (NativeTclWrapper host = new NativeTclWrapper()) {
            host.evalOrThrow("interp create -safe c");
            assertEquals(result, host.eval(script).result(), script);
        }
    }

    @Test
    void clockTellsTheTimeOfTheZoneTheApplicationSets() throws Throwable {
        onDefaultStack(() -> {
            try (NativeTclWrapper host = new NativeTclWrapper(); Sandbox box = new Sandbox(host)) {
                ZoneId jvm = ZoneId.systemDefault();
                assertEquals(jvm, box.timeZone());
                long offset = jvm.getRules().getOffset(java.time.Instant.EPOCH).getTotalSeconds();
                assertEquals(String.valueOf(offset), box.evalOrThrow(
                        "expr {[clock scan {1970-01-01 00:00:00} -gmt 1] - [clock scan {1970-01-01 00:00:00}]}").result());
                box.setTimeZone(ZoneId.of("Asia/Tokyo"));
                assertEquals("09", box.evalOrThrow("clock format 0 -format %H").result());
                // The C library's local time reads the process's environment: not here.
                assertEquals("09 09", box.evalOrThrow("list [clock format 0 -timezone :localtime -format %H]"
                        + " [clock format 0 -time :localtime -format %H]").result());
                box.setTimeZone(ZoneId.of("-05:30"));
                assertEquals("18:30", box.evalOrThrow("clock format 0 -format %H:%M").result());
                assertFalse(box.eval("clock format 0 -timezone :/etc/passwd").isOk());
            }
        });
    }

    /** Runs on a new thread with the JVM's default stack size, as an application's threads have. */
    private static void onDefaultStack(ThrowingRunnable body) throws Throwable {
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread t = new Thread(() -> {
            try {
                body.run();
            } catch (Throwable e) {
                failure.set(e);
            }
        }, "sandbox-walls");
        t.start();
        t.join();
        if (failure.get() != null) {
            throw failure.get();
        }
    }

    private interface ThrowingRunnable {
        void run() throws Throwable;
    }
}
