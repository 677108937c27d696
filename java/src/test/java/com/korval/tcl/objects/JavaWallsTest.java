package com.korval.tcl.objects;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.objects.fixture.Vault;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The allow-list holding on every step: what an attacker's script tried through allowed JDK
 * classes with the application's objects, each row a way that once got through.
 */
class JavaWallsTest {
    private static final String VAULT = Vault.class.getName();

    /**
     * Each row: the allow-list, the script (the application exports {@code vault}, its
     * {@code task} and its {@code query}), and {@code ok RESULT} or {@code error ERRORCODE-PREFIX}.
     * No row may run the task, apply the query or make a file.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // An object of a class not allowed is a token, which no allowed class's member takes.
        "java.util | java call [java call java.util.Optional empty] ifPresentOrElse [java null] task"
            + " | error JAVA REFUSED " + "com.korval.tcl.objects.fixture.Vault$Task",
        "java.util | java call [java call java.util.Optional of {select *}] map query"
            + " | error JAVA REFUSED com.korval.tcl.objects.fixture.Vault$Query",
        "java.util | java call java.util.Objects toString [java call vault credentials]"
            + " | error JAVA REFUSED com.korval.tcl.objects.fixture.Vault$Credentials",
        "java.util | java call [java new java.util.ArrayList] add [java call vault credentials]"
            + " | error JAVA REFUSED com.korval.tcl.objects.fixture.Vault$Credentials",
        "java.util.concurrent | java call java.util.concurrent.CompletableFuture runAsync task"
            + " | error JAVA REFUSED com.korval.tcl.objects.fixture.Vault$Task",
        "java.lang.Thread | java new java.lang.Thread task | error JAVA REFUSED",
        // The application's own objects take tokens.
        "java.util | java call vault holds [java call vault credentials] | ok 1",
        // A handle is never its name's text.
        "java.util,java.lang.StringBuilder | java info class [java new java.util.Formatter [java new java.lang.StringBuilder]]"
            + " | ok java.util.Formatter",
        "java.lang.Integer,java.util.ArrayList | java call java.lang.Integer parseInt [java new java.util.ArrayList]"
            + " | error JAVA NOMETHOD",
        // Entries naming one member.
        "java.lang.Math#max | java call java.lang.Math max 3 4 | ok 4",
        "java.lang.Math#max | java call java.lang.Math max 2.5 1 | ok 2.5",
        "java.lang.Math#max | java call java.lang.Math min 3 4 | error JAVA NOMETHOD",
        "java.lang.Math#PI | java field java.lang.Math PI | ok 3.141592653589793",
        "java.lang.Math#max | java field java.lang.Math PI | error JAVA NOFIELD",
        "java.util.ArrayList#size | java new java.util.ArrayList | error JAVA REFUSED java.util.ArrayList",
        "java.lang.StringBuilder,java.util.ArrayList#size | java call [java call vault list] size | ok 2",
        "java.lang.StringBuilder,java.util.ArrayList#size | java call [java call vault list] clear | error JAVA NOMETHOD",
        "java.lang.StringBuilder,java.util.ArrayList#size | java call [java call vault list] toString | error JAVA NOMETHOD",
    })
    void theAllowListHoldsOnEveryStep(String entries, String script, String expected) throws IOException {
        Vault vault = new Vault();
        JavaAccess access = JavaAccess.parse(entries).export("vault", vault).export("task", vault.task)
                .export("query", vault.query);
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().javaObjects(access))) {
            TclResult r = tcl.eval(script);
            if (expected.startsWith("ok ")) {
                assertTrue(r.isOk(), script + " gave " + r);
                assertEquals(expected.substring(3), r.result(), script);
            } else {
                assertTrue(r.isError(), script + " gave " + r);
                String code = r.errorCode().replaceAll("[{}]", "");        // a name with $ comes braced
                assertTrue(code.startsWith(expected.substring(6)), script + ": " + r.errorCode() + ": " + r.result());
            }
        }
        assertEquals(0, vault.task.runs, "the task ran");
        assertEquals(0, vault.query.applied, "the query was applied");
        try (Stream<Path> files = Files.list(Path.of("."))) {
            assertEquals(0, files.filter(p -> p.getFileName().toString().startsWith("java:")).count(),
                    "a file named after a handle was made");
        }
    }

    @Test
    void anInterpreterHoldsAtMostTheSetNumberOfHandles() {
        JavaAccess access = new JavaAccess().allow("java.util.ArrayList").maxHandles(3).export("vault", new Vault());
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().javaObjects(access))) {
            tcl.evalOrThrow("for {set i 0} {$i < 3} {incr i} {lappend held [java new java.util.ArrayList]}");
            TclResult r = tcl.eval("java new java.util.ArrayList");
            assertEquals("JAVA LIMIT HANDLES", r.errorCode(), r.toString());
            assertTrue(r.result().contains("3 is the limit"), r.result());
            // Letting one go makes room; exported objects do not count.
            assertEquals("4", tcl.evalOrThrow("java delete [lindex $held 0]; java new java.util.ArrayList;"
                    + " java info handles").result());
        }
        assertThrows(IllegalArgumentException.class, () -> new JavaAccess().maxHandles(0));
    }

    @Test
    void javaReleasesTheHandlesScriptsMadeBetweenRequests() throws Exception {
        JavaAccess access = new JavaAccess().allow("java.util.ArrayList").maxHandles(1_000)
                .export("vault", new Vault());
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().javaObjects(access))) {
            JavaObjects java = JavaObjects.of(tcl);
            // The issue's finding: 1,000 java new stayed held until the script deleted them.
            tcl.evalOrThrow("for {set i 0} {$i < 1000} {incr i} {lappend held [java new java.util.ArrayList]}");
            assertEquals(1000, java.handleCount());
            assertEquals(1000, java.releaseAll());
            assertEquals(0, java.handleCount());
            TclResult r = tcl.eval("java call [lindex $held 0] size");
            assertTrue(r.errorCode().startsWith("JAVA NOHANDLE"), r.toString());
            assertEquals("1", tcl.evalOrThrow("java info handles").result(), "the exported object stays");
            // Those of one request, after a mark; the bound is JavaAccess.maxHandles.
            String kept = tcl.evalOrThrow("set kept [java new java.util.ArrayList]").result();
            long mark = java.mark();
            tcl.evalOrThrow("java new java.util.ArrayList; java new java.util.ArrayList");
            assertEquals(2, java.releaseSince(mark));
            assertEquals("0", tcl.evalOrThrow("java call $kept size").result());
            assertEquals(1, java.handleCount());
            // The interpreter's thread only.
            Thread other = new Thread(() -> assertThrows(IllegalStateException.class, java::releaseAll));
            other.start();
            other.join();
        }
        try (NativeTclWrapper bare = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
            assertEquals(null, JavaObjects.of(bare));
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {"java.lang.Math#", "#max", "java.lang.Math#max#min", "java.lang.Math#1x",
        "java..Math#max"})
    void aMemberEntryIsCheckedAsSuch(String entry) {
        assertThrows(IllegalArgumentException.class, () -> new JavaAccess().allow(entry));
    }
}
