package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class LifecycleTest {

    static long field(NativeTclWrapper tcl, String name) throws ReflectiveOperationException {
        Field f = NativeTclWrapper.class.getDeclaredField(name);
        f.setAccessible(true);
        return f.getLong(tcl);
    }

    /** Calls a private native directly, as only misuse through reflection could. */
    static Object callNative(NativeTclWrapper tcl, String name, Class<?>[] types, Object... args)
            throws Throwable {
        Method m = NativeTclWrapper.class.getDeclaredMethod(name, types);
        m.setAccessible(true);
        try {
            return m.invoke(tcl, args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    /**
     * The instance natives that do not read the wrapper's record through the entry sequence,
     * each with its reason; every other instance native must refuse a wrapper without one.
     */
    static final Map<String, String> NOT_ENTRY_CALLS = Map.of(
            "createInterpreter0", "makes the record instead of reading one",
            "deleteInterpreter0", "quiet without a record (deleteWithoutInterpreterIsQuietAndClearsThePointer)",
            "queueEvent0", "any thread's; false without a record (queueingWithoutInterpreterReturnsFalse...)",
            "queueEvent1", "any thread's; false without a record (queueingWithoutInterpreterReturnsFalse...)",
            "cancelEvaluations0", "any thread's; false without a record (CancelTest.aCancelWhileNothingRuns...)",
            "clearCancel0", "run by the stops after a stopped scope; quiet without a record");

    /** Every instance native of the wrapper but those above, with arguments of its types. */
    static Stream<Arguments> entryPoints() {
        List<Arguments> natives = new ArrayList<>();
        for (Method m : TestSupport.declaredMethodsInOrder(NativeTclWrapper.class)) {
            int mod = m.getModifiers();
            if (Modifier.isNative(mod) && !Modifier.isStatic(mod) && !NOT_ENTRY_CALLS.containsKey(m.getName())) {
                Class<?>[] types = m.getParameterTypes();
                Object[] args = new Object[types.length];
                for (int i = 0; i < types.length; i++) {
                    args[i] = types[i] == String.class ? "x" : types[i] == int.class ? (Object) 1
                            : types[i] == long.class ? (Object) 1L
                            : types[i] == boolean.class ? (Object) true : null;
                    assertNotNull(args[i], () -> m + ": give the test an argument of its type");
                }
                natives.add(Arguments.of(m.getName(), types, args));
            }
        }
        return natives.stream();
    }

    @Test
    void everyExclusionIsANative() {
        for (String name : NOT_ENTRY_CALLS.keySet()) {
            assertTrue(Stream.of(NativeTclWrapper.class.getDeclaredMethods())
                    .anyMatch(m -> m.getName().equals(name) && Modifier.isNative(m.getModifiers())), name);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("entryPoints")
    void nativesOnAnObjectWithoutInterpreterRaiseIllegalStateWithoutMessage(
            String name, Class<?>[] types, Object[] args) throws Throwable {
        NativeTclWrapper tcl = new NativeTclWrapper();
        tcl.close();
        assertEquals(0, field(tcl, "interpreterPointer"));
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> callNative(tcl, name, types, args));
        assertNull(e.getMessage());
    }

    /** The natives' own refusals, reached only by calling them past the Java API. */
    @Test
    void nativesRefuseMisuseWithoutHarm() throws Throwable {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            Class<?>[] nameAndId = {String.class, int.class};
            assertThrows(NullPointerException.class, () -> callNative(tcl, "registerProc1", nameAndId, null, 1));
            assertThrows(NullPointerException.class,
                    () -> callNative(tcl, "unregisterProc1", new Class<?>[] {String.class}, (Object) null));
            callNative(tcl, "registerTrace0", new Class<?>[] {int.class, boolean.class}, 1, false);
            IllegalStateException second = assertThrows(IllegalStateException.class,
                    () -> callNative(tcl, "registerTrace0", new Class<?>[] {int.class, boolean.class}, 1, false));
            assertNull(second.getMessage());
            callNative(tcl, "unregisterTrace0", new Class<?>[0]);
            callNative(tcl, "unregisterTrace0", new Class<?>[0]);
            // A procId that names no registration fails in Tcl, not in the JVM.
            callNative(tcl, "registerProc1", nameAndId, "stray", 12345);
            assertEquals("Java command \"stray\" is no longer registered", tcl.eval("stray").result());
            callNative(tcl, "unregisterProc1", new Class<?>[] {String.class}, "stray");
            assertEquals("", tcl.eval("info commands stray").result());
        }
    }

    /** The cross-thread natives return false and raise nothing: before and after a close. */
    @Test
    void queueingWithoutInterpreterReturnsFalseWithoutException() throws Throwable {
        NativeTclWrapper tcl = new NativeTclWrapper();
        callNative(tcl, "deleteInterpreter0", new Class<?>[0]);
        assertEquals(false, callNative(tcl, "queueEvent0", new Class<?>[0]));
        assertEquals(false, callNative(tcl, "queueEvent1", new Class<?>[] {int.class}, 7));
        tcl.close();
        assertEquals(false, callNative(tcl, "queueEvent0", new Class<?>[0]));
        assertEquals(false, callNative(tcl, "queueEvent1", new Class<?>[] {int.class}, 7));
    }

    /** queueEvent0 delivers event number 0, which a task mapped to id 0 receives. */
    @Test
    void queueEvent0DeliversEventZero() throws Throwable {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            Map<Integer, Runnable> pending = tcl.postedTasks().pending;
            int[] ran = new int[1];
            pending.put(0, () -> ran[0]++);
            assertEquals(true, callNative(tcl, "queueEvent0", new Class<?>[0]));
            assertTrue(tcl.doOneEvent(0));
            assertEquals(1, ran[0]);
            assertTrue(pending.isEmpty());
        }
    }

    @Test
    void deleteWithoutInterpreterIsQuietAndClearsThePointer() throws Throwable {
        NativeTclWrapper tcl = new NativeTclWrapper();
        assertNotEquals(0, field(tcl, "interpreterPointer"));
        callNative(tcl, "deleteInterpreter0", new Class<?>[0]);
        assertEquals(0, field(tcl, "interpreterPointer"));
        assertDoesNotThrow(() -> callNative(tcl, "deleteInterpreter0", new Class<?>[0]));
        tcl.close();
    }

    @Test
    void threadPointerIsTheCreatingThreadsTclId() throws Exception {
        try (NativeTclWrapper a = new NativeTclWrapper(); NativeTclWrapper b = new NativeTclWrapper()) {
            long id = field(a, "tclThreadPointer");
            assertNotEquals(0, id);
            assertEquals(id, field(b, "tclThreadPointer"));
            long other = TestSupport.onNewThread("other", () -> {
                try (NativeTclWrapper c = new NativeTclWrapper()) {
                    return field(c, "tclThreadPointer");
                }
            });
            assertNotEquals(id, other);
        }
    }

    @Test
    void manyInterpretersComeAndGo() {
        for (int i = 0; i < 300; i++) {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                assertEquals(String.valueOf(i), tcl.eval("set i " + i).result());
            }
        }
    }

    @Test
    void bareInterpreterHasNoScriptLibrary() {
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
            assertEquals(NativeTclWrapper.TCL_ERROR, tcl.eval("clock format 0").code());
            assertEquals("invalid command name \"tcl::mathfunc::min\"", tcl.eval("expr {min(3,4)}").result());
        }
    }

    @Test
    void aDefaultInterpreterHasTheScriptLibraryAsInTclsh() throws Exception {
        // The findings: min, clock and package require, on the wrapper, a TclThread's
        // interpreter and a sandbox's host.
        try (NativeTclWrapper tcl = new NativeTclWrapper(); TclThread thread = TclThread.start()) {
            for (String script : List.of("expr {min(3,4)}", "clock format 0 -format %Y -gmt 1",
                    "package require msgcat")) {
                assertEquals(NativeTclWrapper.TCL_OK, tcl.eval(script).code(), script);
                assertEquals(NativeTclWrapper.TCL_OK, thread.eval(script).get().code(), script);
            }
            assertEquals("3", tcl.evalOrThrow("expr {min(3,4)}").result());
            try (Sandbox box = new Sandbox(tcl)) {
                assertEquals("3", box.evalOrThrow("expr {min(3,4)}").result());
            }
        }
    }

    @Test
    void scriptLibraryGivesPackagesClockAndTheAutoLoader() {
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(true))) {
            assertEquals("1970", tcl.evalOrThrow("clock format 0 -format %Y -gmt 1").result());
            assertEquals("", tcl.evalOrThrow("info commands parray").result());
            assertEquals("1", tcl.evalOrThrow("auto_load parray").result());
            String version = tcl.evalOrThrow("package require tcltest").result();
            assertTrue(version.startsWith("2."), version);
            assertEquals("1", tcl.evalOrThrow("info exists auto_path").result());
        }
    }

    @Test
    void scriptLibraryFolderCanBeOverriddenAndAWrongOneIsExplained(@TempDir Path dir) throws Exception {
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> new NativeTclWrapper(new InterpreterOptions().scriptLibrary(dir)));
        assertTrue(e.getMessage().contains(dir.toString()), e.getMessage());
        assertTrue(e.getMessage().contains(NativeTclWrapper.SCRIPT_LIBRARY_PROPERTY), e.getMessage());

        Files.writeString(dir.resolve("init.tcl"), "set ::custom_init loaded\n");
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().scriptLibrary(dir))) {
            assertEquals("loaded", tcl.getVar("custom_init"));
            assertEquals(dir.toString(), tcl.getVar("tcl_library"));
        }
    }
}
