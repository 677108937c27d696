package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.TestSupport.onNewThread;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class ChannelTest extends WithInterpreter {
    private final List<String> out = new ArrayList<>();
    private final List<String> err = new ArrayList<>();

    @Test
    void putsReachesTheHandlersAtOnceTextThenLineEnd() {
        tcl.redirectStandardOutput(out::add);
        tcl.redirectStandardError(err::add);
        List<Integer> seenDuringScript = new ArrayList<>();
        tcl.registerCommand("check", w -> {
            seenDuringScript.add(out.size());
            return null;
        });
        tcl.evalOrThrow("puts hello; check; puts -nonewline {no newline}; check; puts stderr oops; "
                + "puts stdout {}");
        assertEquals(List.of("hello", "\n", "no newline", "\n"), out);
        assertEquals(List.of(2, 3), seenDuringScript);
        assertEquals(List.of("oops", "\n"), err);
    }

    @Test
    void namedChannelsHaveTheirOwnHandlers() {
        List<String> a = new ArrayList<>();
        List<String> b = new ArrayList<>();
        tcl.openOutputChannel("chanA", a::add);
        tcl.openOutputChannel("chanB", b::add);
        tcl.redirectStandardOutput(out::add);
        tcl.evalOrThrow("puts chanA one; puts -nonewline chanB two; puts three");
        assertEquals(List.of("one", "\n"), a);
        assertEquals(List.of("two"), b);
        assertEquals(List.of("three", "\n"), out);
        // A fileevent handler on such a channel never fires.
        tcl.evalOrThrow("fileevent chanA writable {set fired 1}; update; after 20; update");
        assertEquals(null, tcl.getVar("fired"));
        // Closing it from the script ends it; the others go on.
        tcl.evalOrThrow("close chanA");
        assertEquals(NativeTclWrapper.TCL_ERROR, tcl.eval("puts chanA gone").code());
        tcl.evalOrThrow("puts -nonewline chanB still");
        assertEquals(List.of("two", "still"), b);
    }

    @Test
    void longWritesArriveInPiecesOfAtMost4096Bytes() {
        tcl.redirectStandardOutput(out::add);
        String text = "0123456789".repeat(1500);
        tcl.setVar("t", text);
        tcl.evalOrThrow("puts -nonewline $t");
        assertTrue(out.size() >= 4, String.valueOf(out.size()));
        out.forEach(piece -> assertTrue(piece.length() <= 4096, String.valueOf(piece.length())));
        assertEquals(text, String.join("", out));
    }

    @ParameterizedTest
    @ValueSource(strings = {"plain ascii", "accents: déjà vu, Ærøskøbing", "CJK: 日本語のテキスト",
        "outside the BMP: \uD83D\uDE00 \uD834\uDD1E", "nul: a\u0000b", "lone surrogate: \uD800!"})
    void textArrivesAsTheScriptHoldsIt(String text) {
        tcl.openOutputChannel("fidelity", out::add);
        tcl.setVar("t", text);
        tcl.evalOrThrow("puts -nonewline fidelity $t");
        assertEquals(List.of(text), out);
    }

    /** A character that Tcl cuts at a 4096-byte boundary arrives whole with the next piece. */
    @ParameterizedTest
    @ValueSource(strings = {"é", "日", "\uD83D\uDE00"})
    void charactersCutAtAPieceBoundaryArriveWhole(String character) {
        tcl.redirectStandardOutput(out::add);
        for (int lead = 4090; lead <= 4096; lead++) {
            out.clear();
            String text = "a".repeat(lead) + (character + "b").repeat(3000);
            tcl.setVar("t", text);
            tcl.evalOrThrow("puts -nonewline $t");
            assertEquals(text, String.join("", out));
            for (String piece : out) {
                assertFalse(piece.contains("\uFFFD"), "replacement character at lead " + lead);
                assertFalse(Character.isHighSurrogate(piece.charAt(piece.length() - 1)),
                        "pair split at lead " + lead);
            }
        }
    }

    @Test
    void aSecondRedirectOnlyChangesTheHandler() {
        tcl.redirectStandardOutput(out::add);
        String channels = tcl.evalOrThrow("lsort [file channels]").result();
        List<String> second = new ArrayList<>();
        tcl.redirectStandardOutput(second::add);
        tcl.evalOrThrow("puts x");
        assertEquals(List.of(), out);
        assertEquals(List.of("x", "\n"), second);
        assertEquals(channels, tcl.evalOrThrow("lsort [file channels]").result());
    }

    @Test
    void namesAlreadyListedAreRefusedAndNothingChanges() {
        // A fresh interpreter lists Tcl's standard channels under their own names.
        for (String name : new String[] {"file0", "file1", "file2"}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> tcl.openOutputChannel(name, out::add));
            assertTrue(e.getMessage().contains("\"" + name + "\""), e.getMessage());
        }
        tcl.redirectStandardOutput(out::add);
        assertThrows(IllegalArgumentException.class, () -> tcl.openOutputChannel("stdout", err::add));
        tcl.openOutputChannel("mine", err::add);
        assertThrows(IllegalArgumentException.class, () -> tcl.openOutputChannel("mine", err::add));
        String opened = tcl.evalOrThrow("open /dev/null w").result();
        assertThrows(IllegalArgumentException.class, () -> tcl.openOutputChannel(opened, err::add));
        tcl.evalOrThrow("puts out; puts -nonewline mine m");
        assertEquals(List.of("out", "\n"), out);
        assertEquals(List.of("m"), err);
    }

    @Test
    void nativeNullNameAndDuplicateAreRefusedWithoutTcl() throws Throwable {
        Class<?>[] types = {String.class, int.class};
        NullPointerException npe = assertThrows(NullPointerException.class,
                () -> LifecycleTest.callNative(tcl, "setupTclOutputChannel0", types, null, 9));
        assertEquals("channelName must not be null", npe.getMessage());
        assertThrows(IllegalArgumentException.class,
                () -> LifecycleTest.callNative(tcl, "setupTclOutputChannel0", types, "file2", 2));
    }

    @Test
    void idsBelowTwoAlsoMakeTheStandardError() throws Throwable {
        tcl.redirectStandardError(err::add);
        List<String> other = new ArrayList<>();
        tcl.redirectStandardError(other::add);
        LifecycleTest.callNative(tcl, "setupTclOutputChannel0", new Class<?>[] {String.class, int.class},
                "lowId", 0);
        tcl.evalOrThrow("puts stderr e");
        assertEquals(List.of("e", "\n"), other);
        assertEquals(List.of(), err);
    }

    @Test
    void aThrowingHandlerLeavesTheScriptAlone() {
        tcl.redirectStandardOutput(text -> {
            throw new IllegalStateException("handler failure, printed on purpose");
        });
        TclResult r = tcl.eval("puts one; set after 1");
        assertEquals(NativeTclWrapper.TCL_OK, r.code());
        assertEquals("1", r.result());
    }

    @Test
    void theThreadsOtherInterpretersShareItsStandardOutput() {
        tcl.redirectStandardOutput(out::add);
        try (NativeTclWrapper second = new NativeTclWrapper()) {
            second.evalOrThrow("puts -nonewline from-second");
        }
        tcl.evalOrThrow("puts -nonewline from-first");
        assertEquals(List.of("from-second", "from-first"), out);
    }

    @Test
    void twoInterpretersOnTwoThreadsEachGetTheirOwnOutputAtTheSameTime() throws Exception {
        CyclicBarrier barrier = new CyclicBarrier(2);
        List<CompletableFuture<List<String>>> results = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        for (String name : new String[] {"left", "right"}) {
            CompletableFuture<List<String>> result = new CompletableFuture<>();
            results.add(result);
            Thread t = new Thread(() -> {
                List<String> mine = new ArrayList<>();
                List<String> named = new ArrayList<>();
                try (NativeTclWrapper w = new NativeTclWrapper()) {
                    w.redirectStandardOutput(mine::add);
                    w.openOutputChannel("log", named::add);
                    w.registerCommand("sync", words -> {
                        barrier.await(10, TimeUnit.SECONDS);
                        return null;
                    });
                    w.evalOrThrow("for {set i 0} {$i < 200} {incr i} { puts -nonewline " + name
                            + "$i; puts -nonewline log " + name + "; if {$i % 50 == 0} sync }");
                    named.forEach(n -> assertEquals(name, n));
                    assertEquals(200, named.size());
                    result.complete(mine);
                } catch (Throwable e) {
                    result.completeExceptionally(e);
                }
            });
            threads.add(t);
            t.start();
        }
        for (Thread t : threads) {
            t.join(30_000);
        }
        for (int k = 0; k < 2; k++) {
            String name = k == 0 ? "left" : "right";
            List<String> got = results.get(k).get();
            assertEquals(200, got.size());
            for (int i = 0; i < 200; i++) {
                assertEquals(name + i, got.get(i));
            }
        }
    }

    @Test
    void aRedirectionEndsWithTheThreadsLastInterpreter() throws Exception {
        CompletableFuture<List<String>> seen = new CompletableFuture<>();
        Thread t = new Thread(() -> {
            List<String> first = new ArrayList<>();
            try {
                try (NativeTclWrapper w = new NativeTclWrapper()) {
                    w.redirectStandardOutput(first::add);
                    w.evalOrThrow("puts -nonewline kept");
                }
                try (NativeTclWrapper w = new NativeTclWrapper()) {
                    // Tcl's standard output is the process's own again; nothing reaches the old
                    // handler. Having written to it, the interpreter can still be redirected.
                    w.evalOrThrow("puts -nonewline {}");
                    List<String> again = new ArrayList<>();
                    w.redirectStandardOutput(again::add);
                    w.evalOrThrow("puts -nonewline again");
                    first.addAll(again);
                }
                seen.complete(first);
            } catch (Throwable e) {
                seen.completeExceptionally(e);
            }
        });
        t.start();
        t.join(30_000);
        assertEquals(List.of("kept", "again"), seen.get());
    }

    /** Redirects the named standard channel of tcl ("stdout" or "stderr") to handler. */
    private static void redirect(NativeTclWrapper w, String channel, Consumer<String> handler) {
        if (channel.equals("stdout")) {
            w.redirectStandardOutput(handler);
        } else {
            w.redirectStandardError(handler);
        }
    }


    /**
     * A script that closes a redirected standard channel, in one interpreter or in the one of
     * two that lists it, leaves a later redirection working, however often it happens.
     */
    @ParameterizedTest
    @ValueSource(strings = {"stdout", "stderr"})
    void aRedirectionAfterAScriptClosedTheChannelReachesItsHandler(String channel) {
        for (int round = 0; round < 3; round++) {
            List<String> got = new ArrayList<>();
            redirect(tcl, channel, got::add);
            tcl.evalOrThrow("puts -nonewline " + channel + " before" + round + "; close " + channel);
            assertEquals(NativeTclWrapper.TCL_ERROR,
                    tcl.eval("puts " + channel + " gone").code());
            List<String> again = new ArrayList<>();
            redirect(tcl, channel, again::add);
            tcl.evalOrThrow("puts -nonewline " + channel + " after" + round);
            assertEquals(List.of("before" + round), got);
            assertEquals(List.of("after" + round), again);
        }
        // Another interpreter of the thread lists the channel too: a close in one of them ends
        // it there only, as it does for Tcl's own standard channels.
        List<String> shared = new ArrayList<>();
        try (NativeTclWrapper second = new NativeTclWrapper()) {
            redirect(second, channel, shared::add);
            second.evalOrThrow("close " + channel);
            tcl.evalOrThrow("puts -nonewline " + channel + " first");
            assertEquals(NativeTclWrapper.TCL_ERROR, second.eval("puts " + channel + " x").code());
            redirect(second, channel, shared::add);
            second.evalOrThrow("puts -nonewline " + channel + " second");
        }
        assertEquals(List.of("first", "second"), shared);
    }

    /**
     * Tcl gives a new channel the place of a standard channel that a script closed; the
     * library's channels never take a place they were not set up for.
     */
    @Test
    void aNewChannelTakesNoStandardPlaceThatAScriptLeftEmpty() {
        tcl.redirectStandardOutput(out::add);
        tcl.evalOrThrow("close stdout");
        List<String> log = new ArrayList<>();
        tcl.openOutputChannel("log", log::add);
        assertEquals("can not find channel named \"stdout\"", tcl.eval("puts hidden").result());
        tcl.evalOrThrow("close stdin");
        tcl.redirectStandardError(err::add);
        assertEquals("can not find channel named \"stdin\"", tcl.eval("gets stdin").result());
        tcl.evalOrThrow("puts -nonewline log l; puts -nonewline stderr e");
        assertEquals(List.of("l"), log);
        assertEquals(List.of("e"), err);
        assertEquals(List.of(), out);
    }

    /** A parser keeps the thread's Tcl data, standard channels included, and so the handler. */
    @Test
    void aRedirectionOutlivesItsWrapperWhileAParserIsOpenOnTheThread() throws Exception {
        List<String> got = new ArrayList<>();
        onNewThread("fresh", () -> {
            try (NativeTclParser parser = new NativeTclParser()) {
                parser.splitList("a b");              // makes the parser's interpreter
                try (NativeTclWrapper w = new NativeTclWrapper()) {
                    w.redirectStandardOutput(got::add);
                    w.evalOrThrow("puts -nonewline one");
                }
                try (NativeTclWrapper w = new NativeTclWrapper()) {
                    w.evalOrThrow("puts -nonewline two");
                }
            }
            // The thread's last interpreter is gone: a new one writes to the process's own
            // standard output, not to the handler.
            try (NativeTclWrapper w = new NativeTclWrapper()) {
                w.evalOrThrow("puts -nonewline {}");
            }
        });
        assertEquals(List.of("one", "two"), got);
    }

    /**
     * A channel that is not utf-8 hands its handler the bytes Tcl wrote, one char per byte
     * (U+0000 to U+00FF), so that nothing is lost; a utf-8 channel hands it text.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "-translation binary, \\x00\\xff\\x80\\xc0, 00ff80c0",
        "-encoding binary, \\x00\\xff\\x80\\xc0, 00ff80c0",
        "-encoding iso8859-1, \\xe9\\xff, e9ff",
        "-encoding cp1252, \\u20ac\\xe9, 80e9",
        "-encoding unicode, \\u20acA, ac204100",
        "-encoding identity, \\xe9, c3a9",
        "-encoding utf-8, \\xe9, e9",
    })
    void bytesOfAChannelThatIsNotUtf8ArriveOneCharPerByte(String options, String text, String hex) {
        tcl.openOutputChannel("bytes", out::add);
        tcl.evalOrThrow("fconfigure bytes " + options + "; puts -nonewline bytes \"" + text + "\"");
        assertEquals(hex, HexFormat.of().formatHex(String.join("", out).getBytes(
                StandardCharsets.ISO_8859_1)));
    }

    @Test
    void aChannelSwitchedBackToUtf8HandsTextAgain() {
        tcl.openOutputChannel("mixed", out::add);
        tcl.evalOrThrow("fconfigure mixed -translation binary; puts -nonewline mixed \\xe9; "
                + "fconfigure mixed -translation lf -encoding utf-8; puts -nonewline mixed \\u65e5");
        assertEquals(List.of("\u00e9", "\u65e5"), out);
    }

    /** Opens a channel whose handler holds a large buffer, and hands back a weak reference. */
    private WeakReference<Object> openWithLargeHandler(String channel) {
        byte[] large = new byte[8 << 20];
        Consumer<String> handler = text -> large[0]++;
        if (channel.equals("named")) {
            tcl.openOutputChannel("named", handler);
        } else {
            redirect(tcl, channel, handler);
        }
        return new WeakReference<>(large);
    }

    /**
     * A channel that a script closes lets its handler go at once, not only when the interpreter
     * closes: a long-lived interpreter that opens and closes channels does not grow.
     */
    @ParameterizedTest
    @ValueSource(strings = {"named", "stdout", "stderr"})
    void aClosedChannelLetsItsHandlerGo(String channel) throws InterruptedException {
        WeakReference<Object> held = openWithLargeHandler(channel);
        tcl.evalOrThrow("puts " + channel + " x; close " + channel);
        for (int i = 0; i < 50 && held.get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        assertTrue(held.get() == null, "the closed channel's handler is still reachable");
    }

    /**
     * A channel's close flushes the thread's standard channels itself: a procedure that a script
     * named flush is not what runs there, and the script's result stays as it was.
     */
    @Test
    void aClosingChannelRunsNoCommandOfTheScript() {
        tcl.openOutputChannel("log", out::add);
        tcl.evalOrThrow("proc flush args {lappend ::flushed $args}");
        assertEquals("", tcl.evalOrThrow("close log").result());
        assertEquals("0", tcl.evalOrThrow("info exists ::flushed").result());
    }
}
