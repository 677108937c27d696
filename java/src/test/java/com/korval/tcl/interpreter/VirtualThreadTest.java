package com.korval.tcl.interpreter;

import com.korval.tcl.internal.VirtualThreads;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.isolation.IsolatedSandbox;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * Virtual threads (JDK 21+) move between carrier OS threads, and a Tcl interpreter belongs to one
 * OS thread: they cannot own wrappers or parser interpreters, and use Tcl through a TclThread.
 * The build runs this class on the newest JDK on the machine; on an older one it is skipped.
 */
class VirtualThreadTest {
    @BeforeAll
    static void needVirtualThreads() {
        TestSupport.requireVirtualThreads();
    }

    private static <T> CompletableFuture<T> onVirtualThread(Callable<T> work) throws Exception {
        return TestSupport.onVirtualThread(work);
    }

    private static <T> List<T> all(List<CompletableFuture<T>> futures) throws Exception {
        List<T> results = new ArrayList<>();
        for (CompletableFuture<T> f : futures) {
            results.add(f.get(60, TimeUnit.SECONDS));
        }
        return results;
    }

    /** Asserts that the work failed with the refusal that explains virtual threads. */
    private static void assertRefused(String what, CompletableFuture<?> outcome) throws Exception {
        Throwable thrown = outcome.handle((r, t) -> t).get(60, TimeUnit.SECONDS);
        assertTrue(thrown instanceof IllegalStateException, what + ": " + thrown);
        String message = thrown.getMessage();
        assertTrue(message.contains("virtual thread") && message.contains("carrier")
                && message.contains("TclThread"), what + ": " + message);
    }

    /** An isolated sandbox holds no Tcl in the JVM, so virtual threads may share and make them. */
    @Test
    void isolatedSandboxesServeVirtualThreads() throws Exception {
        try (IsolatedSandbox shared = new IsolatedSandbox()) {
            shared.grant("twice", words -> words[1] + words[1]);
            shared.eval("set n 0");
            List<CompletableFuture<String>> runs = new ArrayList<>();
            for (int i = 0; i < 8; i++) {
                runs.add(onVirtualThread(() -> {
                    for (int round = 0; round < 10; round++) {
                        shared.eval("incr n");
                        Thread.sleep(1);
                    }
                    try (IsolatedSandbox own = new IsolatedSandbox()) {
                        return own.eval("expr {6 * 7}").result() + shared.eval("twice ab").result();
                    }
                }));
            }
            for (CompletableFuture<String> run : runs) {
                assertEquals("42abab", run.get(1, TimeUnit.MINUTES));
            }
            assertEquals("80", shared.eval("set n").result());
        }
    }

    /** Eight virtual threads that evaluate with sleeps in between: once they aborted the JVM. */
    @Test
    void wrappersCannotBeCreatedOnVirtualThreads() throws Exception {
        List<CompletableFuture<String>> runs = new ArrayList<>();
        for (int i = 0; i < 8; i++) {
            runs.add(onVirtualThread(() -> {
                for (int round = 0; round < 5; round++) {
                    try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                        tcl.eval("set x " + round);
                        Thread.sleep(5);
                        tcl.eval("incr x");
                    }
                }
                return "ran";
            }));
        }
        for (int i = 0; i < runs.size(); i++) {
            assertRefused("virtual thread " + i, runs.get(i));
        }
    }

    @Test
    void interpretersOfPlatformThreadsAndParserInterpretersAreRefused() throws Exception {
        try (NativeTclWrapper platformWrapper = new NativeTclWrapper();
                NativeTclParser platformParser = new NativeTclParser();
                NativeTclParser fresh = new NativeTclParser()) {
            platformParser.parseExpr("1 + 2");
            Map<String, Callable<Object>> refused = new LinkedHashMap<>();
            refused.put("eval on a platform thread's wrapper",
                    () -> platformWrapper.eval("set x 1"));
            refused.put("parseExpr making the interpreter", () -> fresh.parseExpr("1 + 2"));
            refused.put("parseBraces making the interpreter", () -> fresh.parseBraces("{a}"));
            refused.put("parseQuotedString making the interpreter",
                    () -> fresh.parseQuotedString("\"a\""));
            refused.put("splitList making the interpreter", () -> fresh.splitList("a b"));
            refused.put("parseExpr on a platform thread's interpreter",
                    () -> platformParser.parseExpr("1 + 2"));
            List<Executable> checks = new ArrayList<>();
            for (Map.Entry<String, Callable<Object>> e : refused.entrySet()) {
                CompletableFuture<Object> outcome = onVirtualThread(e.getValue());
                checks.add(() -> assertRefused(e.getKey(), outcome));
            }
            assertAll(checks);
            assertFalse(fresh.hasInterpreter());
            assertEquals("1", platformWrapper.eval("set x 1").result());
        }
    }

    /** Script parsing and list merging run inside one native call each: any thread may. */
    @Test
    void scriptsParseAndListsMergeOnVirtualThreads() throws Exception {
        List<CompletableFuture<Integer>> runs = new ArrayList<>();
        for (int i = 0; i < 32; i++) {
            int n = i;
            runs.add(onVirtualThread(() -> {
                int words = 0;
                try (NativeTclParser parser = new NativeTclParser()) {
                    for (int round = 0; round < 10; round++) {
                        String list = NativeTclParser.mergeList("puts", "a b " + n, "[x]");
                        Thread.sleep(1);
                        words += parser.parseScript(list + "\nset y " + round).commands().get(0)
                                .numWords();
                    }
                }
                return words;
            }));
        }
        for (int words : all(runs)) {
            assertEquals(30, words);
        }
    }

    /** Typed values convert on virtual threads too, results of a TclThread among them. */
    @Test
    void valuesConvertOnVirtualThreads() throws Exception {
        try (TclThread tcl = TclThread.start()) {
            List<CompletableFuture<Long>> runs = new ArrayList<>();
            for (int i = 0; i < 32; i++) {
                int n = i;
                runs.add(onVirtualThread(() -> {
                    long sum = 0;
                    for (int round = 0; round < 10; round++) {
                        List<String> words = tcl.eval("list 0x10 {a b} " + n)
                                .get(60, TimeUnit.SECONDS).asList();
                        Thread.sleep(1);
                        sum += TclValues.asLong(words.get(0)) + TclValues.asInt(words.get(2));
                    }
                    return sum;
                }));
            }
            List<Long> sums = all(runs);
            for (int i = 0; i < sums.size(); i++) {
                assertEquals(10L * (16 + i), sums.get(i));
            }
            Throwable refused = onVirtualThread(() -> TclValues.asList("{a"))
                    .handle((r, t) -> t).get(60, TimeUnit.SECONDS);
            assertTrue(refused instanceof IllegalArgumentException, String.valueOf(refused));
        }
    }

    @Test
    void virtualThreadsUseTclThroughATclThread() throws Exception {
        TclThread tcl = onVirtualThread(TclThread::start).get(60, TimeUnit.SECONDS);
        try {
            tcl.eval("set ::n 0").get(60, TimeUnit.SECONDS);
            List<CompletableFuture<String>> runs = new ArrayList<>();
            for (int i = 0; i < 64; i++) {
                int n = i;
                runs.add(onVirtualThread(() -> {
                    for (int round = 0; round < 10; round++) {
                        tcl.eval("incr ::n").get(60, TimeUnit.SECONDS);
                        Thread.sleep(1);
                    }
                    Function<NativeTclWrapper, String> work = t -> t.eval("list v " + n).result();
                    return tcl.submit(work).get(60, TimeUnit.SECONDS);
                }));
            }
            List<String> answers = all(runs);
            for (int i = 0; i < answers.size(); i++) {
                assertEquals("v " + i, answers.get(i));
            }
            assertEquals("640", tcl.eval("set ::n").get(60, TimeUnit.SECONDS).result());
        } finally {
            onVirtualThread(() -> {
                tcl.close();
                return null;
            }).get(60, TimeUnit.SECONDS);
        }
        assertTrue(tcl.isClosed());
    }
}
