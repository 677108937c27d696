package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The library binds to whatever class declares its natives. These cases compile variants of the
 * wrapper class that lack one member and run each in a JVM of its own.
 */
class InitIdsTest {
    private static final String TEMPLATE = String.join("\n",
            "package com.korval.tcl.interpreter;",
            "public class NativeTclWrapper {",
            "  public static final class TclResult {",
            "    final int code; final String result;",
            "    TclResult(int code, String result) { this.code = code; this.result = result; }",
            "  }",
            "  /*interpreterPointer*/ private long interpreterPointer;",
            "  /*tclThreadPointer*/ private long tclThreadPointer;",
            "  /*resultString*/ private String resultString;",
            "  private static native void initIds0();",
            "  private native void createInterpreter0();",
            "  private native void deleteInterpreter0();",
            "  private native TclResult eval1(String script, int flags);",
            "  private native void registerProc1(String name, int procId);",
            "  private native boolean queueEvent1(int id);",
            "  private native boolean doOneEvent0(int timeout);",
            "  /*printOutput*/ private static void printOutput(int id, String text) {}",
            "  /*createResult*/ private TclResult createResult(int c, String r, String[] o) {"
                    + " return new TclResult(c, r); }",
            "  /*runProc*/ private String runProc(int id, String[] w) { return w == null ? null : \"ran \" + w[0]; }",
            "  /*runEvent*/ private void runEvent(int id) { System.out.println(\"RUNEVENT \" + id); }",
            "  /*traceCommand*/ private void traceCommand(int l, String c, String[] w) {}",
            "  public static void main(String[] args) {",
            "    System.load(System.getProperty(\"korval.test.nativeLibrary\"));",
            "    try { initIds0(); System.out.println(\"INIT ok\"); }",
            "    catch (Throwable t) { System.out.println(\"INIT \" + t.getClass().getName()); return; }",
            "    NativeTclWrapper w = new NativeTclWrapper();",
            "    w.createInterpreter0();",
            "    boolean evaluates = false;",
            "    try {",
            "      TclResult r = w.eval1(\"expr {6*7}\", 0);",
            "      System.out.println(\"EVAL \" + (r == null ? \"none\" : r.result));",
            "      evaluates = true;",
            "    } catch (Throwable t) { System.out.println(\"EVAL \" + t); }",
            "    try {",
            "      w.registerProc1(\"j\", 1);",
            "      System.out.println(\"REGISTER ok\");",
            "      if (evaluates) System.out.println(\"CALL \" + w.eval1(\"j\", 0).result);",
            "    } catch (Throwable t) { System.out.println(\"REGISTER \" + t); }",
            "    System.out.println(\"QUEUED \" + w.queueEvent1(5) + \" SERVICED \" + w.doOneEvent0(0));",
            "    w.deleteInterpreter0();",
            "  }",
            "}",
            "");

    private static final String NO_METHOD = "java.lang.NoSuchMethodError: the class that initialised"
            + " the library has no method ";

    /**
     * What each variant prints: whether initIds0 accepts it, what an evaluation, a command's
     * registration and call, and a queued event then do. A member that an entry point needs and
     * initIds0 let pass makes that entry point throw instead of taking the JVM down.
     */
    @ParameterizedTest(name = "without {0}")
    @CsvSource(delimiter = '|', value = {
        "nothing            | INIT ok; EVAL 42; REGISTER ok; CALL ran j; RUNEVENT 5; QUEUED true SERVICED true",
        "runEvent           | INIT ok; EVAL 42; REGISTER ok; CALL ran j; QUEUED true SERVICED true",
        "runProc            | INIT ok; EVAL 42; REGISTER " + NO_METHOD + "runProc(int, String[]), which"
                + " registerProc1 needs; QUEUED true SERVICED true",
        "createResult       | INIT ok; EVAL " + NO_METHOD + "createResult(int, String, String[]), which"
                + " eval1 needs; REGISTER ok; QUEUED true SERVICED true",
        "printOutput        | INIT ok; EVAL 42; REGISTER ok; CALL ran j; QUEUED true SERVICED true",
        "traceCommand       | INIT java.lang.NoSuchMethodError",
        "interpreterPointer | INIT java.lang.NoSuchFieldError",
        "tclThreadPointer   | INIT java.lang.NoSuchFieldError",
        "resultString       | INIT java.lang.NoSuchFieldError",
    })
    void classWithoutAMember(String missing, String expected, @TempDir Path dir) throws Exception {
        String source = TEMPLATE.lines()
                .filter(line -> !line.contains("/*" + missing + "*/"))
                .reduce("", (a, b) -> a + b + "\n");
        TestSupport.Run run = TestSupport.runWrapperVariant(dir, source);
        // A queued event is consumed either way; it reaches Java only when runEvent was bound.
        List<String> lines = run.output.lines()
                .filter(l -> l.matches("(INIT|EVAL|REGISTER|CALL|QUEUED|RUNEVENT) .*")).toList();
        assertEquals(List.of(expected.split("; ")), lines, run.output);
    }
}
