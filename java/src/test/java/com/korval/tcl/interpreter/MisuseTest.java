package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.TestSupport.onNewThread;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every misuse a Java caller can commit, as tables: each gives its clear exception or a neutral
 * result, the interpreter (when still open) goes on working, and the JVM lives on with no JNI
 * warning.
 */
class MisuseTest {
    private NativeTclWrapper tcl;
    private final List<String> out = new ArrayList<>();

    @BeforeEach
    void create() {
        tcl = new NativeTclWrapper();
    }

    @AfterEach
    void close() {
        if (!tcl.isClosed()) {
            assertEquals("42", tcl.evalOrThrow("expr {6*7}").result(), "the interpreter went on working");
            tcl.close();
        }
        // And a new interpreter works as ever.
        try (NativeTclWrapper fresh = new NativeTclWrapper()) {
            assertEquals("ok", fresh.evalOrThrow("set x ok").result());
        }
    }

    /** One operation of the public API. */
    @FunctionalInterface
    interface Operation {
        void on(NativeTclWrapper tcl) throws Exception;
    }

    /**
     * The public methods of the wrapper that any thread may call, each with its reason; every
     * other one belongs to the owner thread.
     */
    static final Map<String, String> ANY_THREAD = Map.of(
            "post", "posts from any thread; false once closed (eventsForAClosedInterpreterAreRefused...)",
            "ownerThread", "reads a final field",
            "isClosed", "reads the state, for any thread to look",
            "close", "quiet once closed, refused from another thread (closeFromAnotherThreadIsRefused...)",
            "cancel", "stops what runs from any thread; false once closed (CancelTest)");

    /**
     * Every public instance method of the wrapper but those above, with arguments of its types
     * that are good ones: the refusal must come before anything reads them.
     */
    static Stream<Arguments> operations() {
        List<Arguments> operations = new ArrayList<>();
        for (Method m : TestSupport.declaredMethodsInOrder(NativeTclWrapper.class)) {
            int mod = m.getModifiers();
            if (!Modifier.isPublic(mod) || Modifier.isStatic(mod) || m.isSynthetic()
                    || ANY_THREAD.containsKey(m.getName())) {
                continue;
            }
            Object[] args = Stream.of(m.getParameterTypes()).map(MisuseTest::argument).toArray();
            String name = m.getName() + Stream.of(m.getParameterTypes()).map(Class::getSimpleName)
                    .collect(Collectors.joining(", ", "(", ")"));
            operations.add(Arguments.of(name, (Operation) t -> {
                try {
                    m.invoke(t, args);
                } catch (InvocationTargetException e) {
                    if (e.getCause() instanceof Error) {
                        throw (Error) e.getCause();
                    }
                    throw (Exception) e.getCause();
                }
            }));
        }
        return operations.stream();
    }

    /** Good arguments by parameter type. */
    private static final Map<Class<?>, Object> ARGUMENTS = Map.of(String.class, "x",
            String[].class, new String[] {"set", "x", "1"}, int.class, 1, long.class, 1L, double.class, 1.0,
            boolean.class, true, Collection.class, List.of("a"), Map.class, Map.of("k", "v"),
            NativeTclWrapper.TclResult.class, new NativeTclWrapper.TclResult(1, "e", null));

    /** A good argument of a parameter's type; an interface's does nothing and returns null. */
    private static Object argument(Class<?> type) {
        if (ARGUMENTS.containsKey(type)) {
            return ARGUMENTS.get(type);
        }
        if (type == Limits.class) {
            return Limits.none();
        }
        assertTrue(type.isInterface(), () -> "give the test an argument of type " + type.getName());
        return Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type}, (proxy, method, a) -> null);
    }

    @Test
    void everyAnyThreadMethodIsPublic() {
        for (String name : ANY_THREAD.keySet()) {
            assertTrue(Stream.of(NativeTclWrapper.class.getMethods()).anyMatch(m -> m.getName().equals(name)), name);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("operations")
    void onAnotherThreadEveryOperationIsRefusedNamingBothThreads(String name, Operation operation)
            throws Exception {
        Throwable t = assertThrows(IllegalStateException.class,
                () -> onNewThread("intruder", () -> operation.on(tcl)), name);
        String owner = "\"" + Thread.currentThread().getName() + "\"";
        assertTrue(t.getMessage().contains(owner) && t.getMessage().contains("\"intruder\""), t.getMessage());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("operations")
    void afterCloseEveryOperationIsRefused(String name, Operation operation) throws Exception {
        tcl.close();
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> operation.on(tcl), name);
        assertEquals("the interpreter is closed", e.getMessage());
        // Closing again is quiet, on the owner's thread and on any other.
        tcl.close();
        assertDoesNotThrow(() -> onNewThread("other", tcl::close));
    }

    @Test
    void eventsForAClosedInterpreterAreRefusedFromEveryThread() throws Exception {
        tcl.close();
        boolean[] ran = {false};
        assertEquals(false, tcl.post(() -> ran[0] = true));
        assertEquals(false, onNewThread("poster", () -> tcl.post(() -> ran[0] = true)));
        assertEquals(false, ran[0]);
    }

    @Test
    void aTclThreadRefusesWorkOnceClosed() throws Exception {
        TclThread thread = TclThread.start();
        assertEquals("2", thread.eval("expr {1 + 1}").get().result());
        thread.close();
        thread.close();
        CompletableFuture<TclResult> late = thread.eval("set x 1");
        ExecutionException e = assertThrows(ExecutionException.class,
                late::get);
        assertTrue(e.getCause() instanceof IllegalStateException, String.valueOf(e.getCause()));
        assertEquals("script must not be null",
                assertThrows(NullPointerException.class, () -> thread.eval(null)).getMessage());
        assertEquals("work must not be null",
                assertThrows(NullPointerException.class, () -> thread.submit(null)).getMessage());
    }

    @Test
    void closeFromAnotherThreadIsRefusedAndChangesNothing() throws Exception {
        assertThrows(IllegalStateException.class, () -> onNewThread("closer", tcl::close));
        assertTrue(!tcl.isClosed());
        assertEquals(Thread.currentThread(), tcl.ownerThread());
    }

    @Test
    void aHandlerCalledWhileTheInterpreterIsDeletedFindsItClosed() {
        List<Throwable> seen = new ArrayList<>();
        List<String> text = new ArrayList<>();
        tcl.openOutputChannel("late", s -> {
            text.add(s);
            try {
                tcl.eval("set x 1");
            } catch (Throwable t) {
                seen.add(t);
            }
        });
        // Fully buffered and not flushed: Tcl writes it out while it deletes the interpreter.
        tcl.evalOrThrow("fconfigure late -buffering full; puts late pending");
        assertEquals(List.of(), text);
        tcl.close();
        assertEquals(List.of("pending\n"), text);
        assertEquals(1, seen.size());
        assertTrue(seen.get(0) instanceof IllegalStateException, seen.toString());
        assertEquals("the interpreter is closed", seen.get(0).getMessage());
    }

    /** Null arguments, each named by its exception before anything reaches Tcl. */
    static Stream<Arguments> nullArguments() {
        return Stream.of(
                Arguments.of("script", (Operation) t -> t.eval(null)),
                Arguments.of("script", (Operation) t -> t.evalOrThrow(null)),
                Arguments.of("words", (Operation) t -> t.call((String[]) null)),
                Arguments.of("words[1]", (Operation) t -> t.call("set", null)),
                Arguments.of("name", (Operation) t -> t.getVar(null)),
                Arguments.of("name", (Operation) t -> t.setVar(null, "v")),
                Arguments.of("value", (Operation) t -> t.setVar("x", (String) null)),
                Arguments.of("name", (Operation) t -> t.registerCommand(null, w -> "")),
                Arguments.of("command", (Operation) t -> t.registerCommand("j", null)),
                Arguments.of("name", (Operation) t -> t.unregisterCommand(null)),
                Arguments.of("listener", (Operation) t -> t.installTrace(1, true, null)),
                Arguments.of("handler", (Operation) t -> t.redirectStandardOutput(null)),
                Arguments.of("handler", (Operation) t -> t.redirectStandardError(null)),
                Arguments.of("channelName", (Operation) t -> t.openOutputChannel(null, s -> {})),
                Arguments.of("handler", (Operation) t -> t.openOutputChannel("named", null)),
                Arguments.of("options", (Operation) t -> new NativeTclWrapper(null)),
                Arguments.of("options", (Operation) t -> TclThread.start(null)),
                Arguments.of("folder", (Operation) t -> new InterpreterOptions().scriptLibrary(null)),
                Arguments.of("task", (Operation) t -> t.post(null)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("nullArguments")
    void nullArgumentsAreNamed(String argument, Operation operation) {
        NullPointerException e = assertThrows(NullPointerException.class, () -> operation.on(tcl));
        assertEquals(argument + " must not be null", e.getMessage());
        // Nothing was half done: no command, trace or channel appeared.
        assertEquals("", tcl.evalOrThrow("info commands j").result());
        assertEquals("0", tcl.evalOrThrow("llength [lsearch -all [file channels] named]").result());
    }

    /** Refusals of what cannot be done twice or at all; the state stays as it was. */
    static Stream<Arguments> refusals() {
        Consumer<String> sink = text -> {};
        return Stream.of(
                Arguments.of("call without words", IllegalArgumentException.class, "call needs",
                        (Operation) t -> t.call()),
                Arguments.of("a trace installed twice", IllegalStateException.class, "a trace is installed",
                        (Operation) t -> {
                            t.installTrace(1, false, (l, c, w) -> {});
                            t.installTrace(2, true, (l, c, w) -> {});
                        }),
                Arguments.of("a channel name used twice", IllegalArgumentException.class, "\"named\"",
                        (Operation) t -> {
                            t.openOutputChannel("named", sink);
                            t.openOutputChannel("named", sink);
                        }),
                Arguments.of("a channel named as Tcl's own stdout", IllegalArgumentException.class, "\"file1\"",
                        (Operation) t -> t.openOutputChannel("file1", sink)),
                Arguments.of("a channel named as a redirected stdout", IllegalArgumentException.class,
                        "\"stdout\"", (Operation) t -> {
                            t.redirectStandardOutput(sink);
                            t.openOutputChannel("stdout", sink);
                        }),
                Arguments.of("a channel named as one Tcl opened", IllegalArgumentException.class, "\"file",
                        (Operation) t -> t.openOutputChannel(t.evalOrThrow("open /dev/null w").result(), sink)),
                Arguments.of("a script library folder without init.tcl", IllegalStateException.class,
                        "no init.tcl", (Operation) t -> new NativeTclWrapper(
                                new InterpreterOptions().scriptLibrary(java.nio.file.Path.of("/nonexistent")))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void refusedAndNothingChanges(String name, Class<? extends Throwable> expected, String message,
            Operation operation) {
        Throwable t = assertThrows(expected, () -> operation.on(tcl), name);
        assertTrue(t.getMessage().contains(message), t.getMessage());
    }

    /** Things that are allowed though they look odd: each is neutral. */
    static Stream<Arguments> neutral() {
        return Stream.of(
                Arguments.of("removing a trace when there is none", (Operation) t -> {
                    t.removeTrace();
                    t.removeTrace();
                }),
                Arguments.of("unregistering a command never registered", (Operation) t -> t.unregisterCommand("nobody")),
                Arguments.of("unregistering a built-in", (Operation) t -> {
                    t.registerCommand("string", w -> "mine");
                    t.unregisterCommand("string");
                    assertEquals("", t.evalOrThrow("info commands string").result());
                    t.registerCommand("string", w -> "back");   // and it can come back
                }),
                Arguments.of("a command returning null", (Operation) t -> {
                    t.registerCommand("nothing", w -> null);
                    assertEquals("<>", t.evalOrThrow("string cat <[nothing]>").result());
                }),
                Arguments.of("redirecting stdout twice", (Operation) t -> {
                    t.redirectStandardOutput(s -> {});
                    t.redirectStandardOutput(s -> {});
                    t.evalOrThrow("puts x");
                }),
                Arguments.of("reading a variable that does not exist", (Operation) t -> assertNull(t.getVar("nope"))),
                Arguments.of("setting an array's name", (Operation) t -> {
                    t.evalOrThrow("array set a {k v}");
                    t.setVar("a", "scalar");
                    assertEquals("v", t.getVar("a(k)"));
                }),
                Arguments.of("an eval of an unbalanced script", (Operation) t ->
                        assertEquals(NativeTclWrapper.TCL_ERROR, t.eval("set x {").code())));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("neutral")
    void allowedAndNeutral(String name, Operation operation) {
        assertDoesNotThrow(() -> operation.on(tcl), name);
    }

    // ------------------------------------------------------------------------------------------
    // Callbacks: a Java command, the trace listener, the standard output's handler and a named
    // channel's handler, each doing what a caller may try from inside it.

    /** Where a callback runs. */
    enum Callback {
        COMMAND, TRACE, STANDARD_OUTPUT, NAMED_CHANNEL, POSTED_TASK
    }

    /** What the callback does; it runs once, at the first call. */
    static Stream<Arguments> nested() {
        List<Arguments> cases = new ArrayList<>();
        for (Callback where : Callback.values()) {
            cases.add(Arguments.of(where, "eval", null, (Operation) t -> {
                assertEquals("7", t.evalOrThrow("set nested 7").result());
            }));
            cases.add(Arguments.of(where, "eval with an error", null, (Operation) t -> {
                TclResult r = t.eval("error inner");
                assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
            }));
            cases.add(Arguments.of(where, "puts to the same channels", null, (Operation) t -> {
                t.evalOrThrow("puts inner; puts named inner; flush named");
            }));
            cases.add(Arguments.of(where, "variables", null, (Operation) t -> {
                t.setVar("nested", "7");
                assertEquals("7", t.getVar("nested"));
            }));
            cases.add(Arguments.of(where, "register and call a command", null, (Operation) t -> {
                t.registerCommand("late", w -> "late " + w[1]);
                assertEquals("late x", t.evalOrThrow("late x").result());
            }));
            cases.add(Arguments.of(where, "install a trace",
                    where == Callback.TRACE ? IllegalStateException.class : null, (Operation) t -> {
                        t.installTrace(1, false, (l, c, w) -> {});
                        t.removeTrace();
                    }));
            cases.add(Arguments.of(where, "remove the trace", null, (Operation) NativeTclWrapper::removeTrace));
            cases.add(Arguments.of(where, "open a channel", null, (Operation) t -> {
                t.openOutputChannel("inner", s -> {});
                t.evalOrThrow("puts inner x");
            }));
            cases.add(Arguments.of(where, "redirect stdout again", null, (Operation) t -> {
                t.redirectStandardOutput(s -> {});
            }));
            cases.add(Arguments.of(where, "close", IllegalStateException.class, (Operation) NativeTclWrapper::close));
            cases.add(Arguments.of(where, "throw an exception", RuntimeException.class, (Operation) t -> {
                throw new RuntimeException("thrown from a callback on purpose");
            }));
            cases.add(Arguments.of(where, "throw an error", AssertionError.class, (Operation) t -> {
                throw new AssertionError("thrown from a callback on purpose");
            }));
            cases.add(Arguments.of(where, "throw without a message", IllegalArgumentException.class, (Operation) t -> {
                throw new IllegalArgumentException();
            }));
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("nested")
    void fromInsideEveryCallback(Callback where, String what, Class<? extends Throwable> expected,
            Operation operation) throws Exception {
        List<String> named = new ArrayList<>();
        tcl.redirectStandardOutput(out::add);
        tcl.openOutputChannel("named", named::add);
        // The channel's buffering is Tcl's: full unless told; line buffering keeps it simple.
        tcl.evalOrThrow("fconfigure named -buffering line");
        CompletableFuture<Throwable> outcome = new CompletableFuture<>();
        AtomicBoolean started = new AtomicBoolean();
        Runnable once = () -> {
            if (started.getAndSet(true)) {
                return;
            }
            try {
                operation.on(tcl);
                outcome.complete(null);
            } catch (Throwable t) {
                outcome.complete(t);
                if (t instanceof RuntimeException) {
                    throw (RuntimeException) t;
                }
                if (t instanceof Error) {
                    throw (Error) t;
                }
            }
        };
        String trigger;
        switch (where) {
        case COMMAND:
            tcl.registerCommand("callback", w -> {
                once.run();
                return "done";
            });
            trigger = "callback";
            break;
        case TRACE:
            tcl.installTrace(1, false, (l, c, w) -> {
                if (w[0].equals("trigger")) {
                    once.run();
                }
            });
            trigger = "proc trigger {} {}; trigger";
            break;
        case STANDARD_OUTPUT:
            tcl.redirectStandardOutput(text -> {
                out.add(text);
                once.run();
            });
            trigger = "puts trigger";
            break;
        case NAMED_CHANNEL:
            tcl.openOutputChannel("trigger", text -> once.run());
            trigger = "puts trigger x; flush trigger";
            break;
        default:
            assertTrue(tcl.post(once));
            trigger = "update";
            break;
        }
        TclResult r = tcl.eval(trigger + "; set after yes");
        assertTrue(outcome.isDone(), "the callback did not run");
        Throwable thrown = outcome.getNow(null);
        if (expected == null) {
            assertNull(thrown, () -> "unexpected: " + thrown);
        } else {
            assertTrue(expected.isInstance(thrown), () -> "expected " + expected.getSimpleName() + ", got " + thrown);
        }
        // Only a Java command reports its exception to the script; the other callbacks' are
        // dropped (a task's go to the thread's uncaught-exception handler) and the script goes on.
        if (where == Callback.COMMAND && thrown != null) {
            assertEquals(NativeTclWrapper.TCL_ERROR, r.code(), r::toString);
            String message = thrown.getMessage() == null ? "error" : thrown.getMessage();
            assertTrue(r.result().contains(message), r.result());
        } else {
            assertEquals(NativeTclWrapper.TCL_OK, r.code(), r::toString);
            assertEquals("yes", r.result());
        }
        assertTrue(!tcl.isClosed());
    }
}
