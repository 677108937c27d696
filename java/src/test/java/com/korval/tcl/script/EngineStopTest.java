package com.korval.tcl.script;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclLimitException;
import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import javax.script.ScriptContext;
import javax.script.ScriptException;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Stopping an engine's endless evaluation: by close(), a time limit, an interrupt. */
class EngineStopTest {
    private static final String[] RUNAWAYS = {"started; while 1 {}", "started; while 1 {catch {while 1 {}}}"};

    /** An engine whose command started counts the latch down. */
    private static TclScriptEngine engine(CountDownLatch started) throws ScriptException {
        TclScriptEngine engine = new TclScriptEngine();
        engine.withInterpreter(tcl -> {
            tcl.registerCommand("started", words -> {
                started.countDown();
                return "";
            });
            return null;
        });
        return engine;
    }

    /** Evaluates on a thread of its own; the future holds what eval threw. */
    private static CompletableFuture<Object> evalElsewhere(TclScriptEngine engine, String script) {
        CompletableFuture<Object> f = new CompletableFuture<>();
        Thread t = new Thread(() -> {
            try {
                f.complete(engine.eval(script));
            } catch (Throwable e) {
                f.completeExceptionally(e);
            }
        });
        t.start();
        return f;
    }

    private static Throwable causeOfFailure(CompletableFuture<Object> f) {
        ExecutionException e = assertThrows(ExecutionException.class, () -> f.get(20, TimeUnit.SECONDS));
        ScriptException s = assertInstanceOf(ScriptException.class, e.getCause());
        return s.getCause();
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void closeStopsAnEvaluationThatAnotherThreadWaitsFor(int which) throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        TclScriptEngine engine = engine(started);
        CompletableFuture<Object> f = evalElsewhere(engine, RUNAWAYS[which]);
        assertTrue(started.await(20, TimeUnit.SECONDS));
        engine.close();
        assertInstanceOf(TclCancelledException.class, causeOfFailure(f));
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void aTimeLimitInTheContextStopsTheEvaluation(int which) throws Exception {
        try (TclScriptEngine engine = engine(new CountDownLatch(1))) {
            engine.getContext().setAttribute(TclScriptEngine.TIME_LIMIT, Duration.ofMillis(100),
                    ScriptContext.ENGINE_SCOPE);
            ScriptException e = assertThrows(ScriptException.class, () -> engine.eval(RUNAWAYS[which]));
            assertEquals(TclLimitException.Limit.TIME, assertInstanceOf(TclLimitException.class,
                    e.getCause()).limit());
            engine.getContext().setAttribute(TclScriptEngine.TIME_LIMIT, 100, ScriptContext.ENGINE_SCOPE);
            assertThrows(ScriptException.class, () -> engine.invokeFunction("while", "1", ""));
            engine.getContext().removeAttribute(TclScriptEngine.TIME_LIMIT, ScriptContext.ENGINE_SCOPE);
            assertEquals("3", engine.eval("expr {1 + 2}"));
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void anInterruptOfTheWaitingThreadStopsTheEvaluation(int which) throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        try (TclScriptEngine engine = engine(started)) {
            CompletableFuture<Object> outcome = new CompletableFuture<>();
            Thread t = new Thread(() -> {
                try {
                    engine.eval(RUNAWAYS[which]);
                    outcome.complete("ended");
                } catch (ScriptException e) {
                    outcome.complete(e.getCause().getClass().getSimpleName() + " "
                            + Thread.currentThread().isInterrupted());
                }
            });
            t.start();
            assertTrue(started.await(20, TimeUnit.SECONDS));
            t.interrupt();
            assertEquals("TclCancelledException true", outcome.get(20, TimeUnit.SECONDS));
            assertEquals("3", engine.eval("expr {1 + 2}"));
        }
    }
}
