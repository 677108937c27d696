package com.korval.tcl.objects;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.objects.fixture.App;
import com.korval.tcl.objects.fixture.Child;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Scripts driving Java objects through the java command, and what they may not reach. */
class JavaObjectsTest {
    private static final String CHILD = Child.class.getName();

    private static NativeTclWrapper open(JavaAccess access) {
        return new NativeTclWrapper(new InterpreterOptions().javaObjects(access));
    }

    private static JavaAccess usual() {
        return new JavaAccess().allow("java.util").allow("java.lang.Math").allow("java.lang.Integer")
                .allow("java.lang.IllegalArgumentException").allow("java.lang.Throwable").allow(CHILD);
    }

    /** The result of a script that must fail, with its error code checked. */
    private static String failure(NativeTclWrapper tcl, String script, String errorCodePrefix) {
        TclResult r = tcl.eval(script);
        assertTrue(r.isError(), script + " gave " + r);
        assertTrue(r.errorCode().startsWith(errorCodePrefix), script + ": " + r.errorCode());
        return r.result();
    }

    @Test
    void aScriptUsesAllowedClasses() {
        try (NativeTclWrapper tcl = open(usual())) {
            String out = tcl.evalOrThrow(String.join("\n",
                    "set l [java new java.util.ArrayList]",
                    "java call $l add hello",
                    "java call $l add 42",
                    "lappend out [java call $l size] [java call $l get 1] [java call $l toString]",
                    "lappend out [java call java.lang.Math max 3 4] [java call java.lang.Math max 2.5 1]",
                    "lappend out [java field java.lang.Integer MAX_VALUE]",
                    "try {java new java.util.ArrayList -1} trap {JAVA java.lang.IllegalArgumentException} {m o} {",
                    "  lappend out $m [lrange [dict get $o -errorcode] 0 1]",
                    "  lappend out [java info class [java exception]] [java call [java exception] getMessage]",
                    "}",
                    "set out")).result();
            assertEquals("2 42 {[hello, 42]} 4 2.5 2147483647 {Illegal Capacity: -1}"
                    + " {JAVA java.lang.IllegalArgumentException} java.lang.IllegalArgumentException"
                    + " {Illegal Capacity: -1}", out);
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "java.util.List      | java new java.util.ArrayList                  | JAVA REFUSED java.util.ArrayList",
        "java.lang.Integer   | java call java.lang.Math max 1 2              | JAVA REFUSED java.lang.Math",
        "java.lang.Math      | java field java.lang.Integer MAX_VALUE        | JAVA REFUSED java.lang.Integer",
        "java.util           | java info methods java.lang.Runtime           | JAVA REFUSED java.lang.Runtime",
        "java.util           | java instanceof [java null] java.lang.String   | JAVA REFUSED java.lang.String",
        "java.util           | java cast java.lang.Object [java null]         | JAVA REFUSED java.lang.Object",
        "java.util           | java new java.util.concurrent.Semaphore 1     | JAVA REFUSED java.util.concurrent.Semaphore",
        "java.util.Map       | java call java.util.Map\\$Entry comparingByKey | JAVA REFUSED",
    })
    void nothingIsReachableThatIsNotAllowed(String allowed, String script, String errorCode) {
        try (NativeTclWrapper tcl = open(JavaAccess.parse(allowed))) {
            assertTrue(failure(tcl, script, errorCode).contains("not allowed"), script);
        }
    }

    @Test
    void noChainOfCallsLeavesTheAllowedClasses() {
        try (NativeTclWrapper tcl = open(usual())) {
            tcl.evalOrThrow("set l [java new java.util.ArrayList]; set c [java call $l getClass]");
            // The Class is a token: it can be compared, but not called into nor passed to an
            // allowed class.
            assertTrue(failure(tcl, "java call $c forName java.lang.Runtime", "JAVA REFUSED java.lang.Class")
                    .contains("opaque"));
            failure(tcl, "java field $c name", "JAVA REFUSED java.lang.Class");
            assertEquals("1 java.lang.Class", tcl.evalOrThrow(
                    "list [expr {$c eq [java call $l getClass]}] [java info class $c]").result());
            assertTrue(failure(tcl, "java call $l add $c", "JAVA REFUSED java.lang.Class").contains("token"));
            // A static method of an allowed class returns an object of one that is not.
            tcl.evalOrThrow("set b [java call " + CHILD + " base]");
            failure(tcl, "java call $b inherited", "JAVA REFUSED " + Child.class.getSuperclass().getName());
            // What an allowed class inherits from one that is not is not there.
            tcl.evalOrThrow("set k [java new " + CHILD + "]");
            assertEquals("from child", tcl.evalOrThrow("java call $k own").result());
            failure(tcl, "java call $k inherited", "JAVA NOMETHOD");
            failure(tcl, "java call " + CHILD + " make", "JAVA NOMETHOD");
            // A class allowed by its own name leaves its nested classes out.
            try (NativeTclWrapper narrow = open(new JavaAccess().allow("java.util.ArrayList").allow("java.util.List"))) {
                narrow.evalOrThrow("set l [java new java.util.ArrayList]; set it [java call $l iterator]");
                assertTrue(failure(narrow, "java call $it hasNext", "JAVA REFUSED").contains("ArrayList$Itr is opaque"));
                failure(narrow, "java cast java.util.Iterator $it", "JAVA REFUSED java.util.Iterator");
                assertEquals("1", narrow.evalOrThrow("java instanceof [java cast java.util.List $l] java.util.List").result());
            }
        }
    }

    @Test
    void moduleRulesAreKeptNotForced() {
        // The package is allowed, but java.base does not export it to us: refused, never opened.
        try (NativeTclWrapper tcl = open(new JavaAccess().allow("jdk.internal.misc").allow("java.util"))) {
            assertTrue(failure(tcl, "java call jdk.internal.misc.Unsafe getUnsafe", "JAVA REFUSED")
                    .contains("not accessible"));
            // A public method of a class that is not public is called through its public interface.
            assertEquals("3", tcl.evalOrThrow(
                    "java call [java call java.util.Collections unmodifiableList {a b c}] size").result());
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "kind 7                  | int",
        "kind 0x10               | int",
        "kind 5000000000         | long",
        "kind 2.5                | double",
        "kind true               | boolean",
        "kind hello              | String",
        "kind {1 2 x}            | String",
        "sum                     | 0 0",
        "sum 1 2 3               | 3 6",
        "sum {4 5}               | 2 9",
        "keys {a 1 b {x y} a 3}  | {a=3, b=x y}",
    })
    void overloadsAreChosenByTheWords(String call, String expected) {
        try (NativeTclWrapper tcl = open(usual())) {
            assertEquals(expected, tcl.evalOrThrow("java call " + CHILD + " " + call).result());
        }
    }

    @Test
    void noFitAndTiesNameTheCandidates() {
        try (NativeTclWrapper tcl = open(usual())) {
            String tie = failure(tcl, "java call " + CHILD + " pick 1 2", "JAVA AMBIGUOUS");
            assertTrue(tie.contains("pick(java.lang.Integer, java.lang.Object)")
                    && tie.contains("pick(java.lang.Object, java.lang.Integer)"), tie);
            String none = failure(tcl, "java call java.lang.Math max 1 x", "JAVA NOMETHOD");
            assertTrue(none.contains("max(int, int)") && none.contains("max(double, double)"), none);
            assertEquals("int", tcl.evalOrThrow("java call " + CHILD + " pick [java new java.util.ArrayList] 1"
                    + "; java call " + CHILD + " kind 1").result());
            failure(tcl, "java new java.util.ArrayList x y", "JAVA NOMETHOD");
        }
    }

    @Test
    void fieldsAreReadAndSet() {
        try (NativeTclWrapper tcl = open(usual())) {
            assertEquals("child 5", tcl.evalOrThrow("set k [java new " + CHILD + "]; java field $k count 5;"
                    + " list [java field " + CHILD + " NAME] [java field $k count]").result());
            failure(tcl, "java field " + CHILD + " NAME other", "JAVA REFUSED");
            failure(tcl, "java field $k count many", "JAVA CONVERT");
            failure(tcl, "java field $k nosuch", "JAVA NOFIELD");
        }
    }

    @Test
    void handlesNameOneObjectUntilDeleted() {
        try (NativeTclWrapper tcl = open(usual())) {
            assertEquals("1 0 1 1", tcl.evalOrThrow(String.join("\n",
                    "set m [java new java.util.HashMap]",
                    "set l [java new java.util.ArrayList]",
                    "java call $m put k $l",
                    "list [expr {[java call $m get k] eq $l}] [java isnull $l] [java isnull [java call $m get x]]"
                    + " [java instanceof $l java.util.List]")).result());
            assertEquals("2", tcl.evalOrThrow("java info handles").result());
            tcl.evalOrThrow("java delete $l");
            failure(tcl, "java call $l size", "JAVA NOHANDLE");
            failure(tcl, "java delete $l", "JAVA NOHANDLE");
            // The map still holds the object; asking for it gives it a handle again.
            assertEquals("0", tcl.evalOrThrow("java call [java call $m get k] size").result());
            failure(tcl, "java cast java.util.Map $m; java cast java.util.List $m", "JAVA java.lang.ClassCastException");
        }
    }

    @Test
    void aBoundHandleGoesWithItsVariable() {
        try (NativeTclWrapper tcl = open(usual())) {
            tcl.evalOrThrow("proc work {} {set l [java new java.util.ArrayList]; java bind l;"
                    + " java call $l add 1; return [java info handles]}");
            assertEquals("1 0", tcl.evalOrThrow("list [work] [java info handles]").result());
            assertEquals("0", tcl.evalOrThrow("set g [java new java.util.ArrayList]; java bind g; unset g;"
                    + " java info handles").result());
        }
    }

    @Test
    void anExportedObjectOffersItsOwnMethodsOnly() {
        App app = new App();
        try (NativeTclWrapper tcl = open(new JavaAccess().export("app", app))) {
            assertEquals("hello, you", tcl.evalOrThrow("java call app greet you").result());
            // Thread, above it, is a JDK class that is not allowed.
            failure(tcl, "java call app setDaemon 1", "JAVA NOMETHOD");
            failure(tcl, "java delete app", "JAVA NOHANDLE");
            failure(tcl, "java new java.lang.Thread", "JAVA REFUSED");
        }
    }

    @Test
    void closingTheInterpreterLetsGoOfEveryHandle() throws Exception {
        Child.made.clear();
        try (NativeTclWrapper tcl = open(usual())) {
            tcl.evalOrThrow("for {set i 0} {$i < 3} {incr i} {lappend kids [java new " + CHILD + "]}");
            collectGarbage();
            assertEquals(3, Child.made.stream().filter(r -> r.get() != null).count(), "held by the handles");
        }
        collectGarbage();
        assertEquals(0, Child.made.stream().filter(r -> r.get() != null).count(), "held after close");
    }

    private static void collectGarbage() throws InterruptedException {
        for (int i = 0; i < 5; i++) {
            System.gc();
            Thread.sleep(20);
        }
    }

    @Test
    void misuseGivesTclErrors() {
        try (NativeTclWrapper tcl = open(usual())) {
            failure(tcl, "java", "TCL WRONGARGS");
            failure(tcl, "java frob", "TCL LOOKUP SUBCOMMAND");
            failure(tcl, "java new no.such.Thing", "JAVA REFUSED");
            failure(tcl, "java new java.util.NoSuchThing", "JAVA NOCLASS");
            failure(tcl, "java new java.util.AbstractList", "JAVA NOMETHOD");
            failure(tcl, "java call [java null] toString", "JAVA java.lang.NullPointerException");
            failure(tcl, "java call " + CHILD + " sum \"1 \\{2\"", "JAVA NOMETHOD");
            TclException e = assertThrows(TclException.class, () -> tcl.evalOrThrow("java call " + CHILD + " fail boom"));
            assertEquals("boom", e.getMessage());
            assertSame(IllegalArgumentException.class, e.getCause().getClass());
            assertNull(tcl.getVar("nosuch"));
        }
    }
}
