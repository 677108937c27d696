package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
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
            "  /*printOutput*/ private static void printOutput(int id, String text) {}",
            "  /*createResult*/ private TclResult createResult(int c, String r, String[] o) {"
                    + " return new TclResult(c, r); }",
            "  /*runProc*/ private String runProc(int id, String[] words) { return null; }",
            "  /*runEvent*/ private void runEvent(int id) { System.out.println(\"RUNEVENT \" + id); }",
            "  /*traceCommand*/ private void traceCommand(int l, String c, String[] w) {}",
            "  public static void main(String[] args) {",
            "    System.load(System.getProperty(\"korval.test.nativeLibrary\"));",
            "    try { initIds0(); System.out.println(\"INIT ok\"); }",
            "    catch (Throwable t) { System.out.println(\"INIT \" + t.getClass().getName()); return; }",
            "    NativeTclWrapper w = new NativeTclWrapper();",
            "    w.createInterpreter0();",
            "    TclResult r = w.eval1(\"expr {6*7}\", 0);",
            "    System.out.println(\"EVAL \" + (r == null ? \"none\" : r.result));",
            "    w.deleteInterpreter0();",
            "  }",
            "}",
            "");

    @ParameterizedTest(name = "without {0}")
    @CsvSource({
        "nothing, INIT ok, EVAL 42",
        "runEvent, INIT ok, EVAL 42",
        "runProc, INIT ok, EVAL 42",
        "printOutput, INIT ok, EVAL 42",
        "traceCommand, INIT java.lang.NoSuchMethodError, ''",
        "interpreterPointer, INIT java.lang.NoSuchFieldError, ''",
        "tclThreadPointer, INIT java.lang.NoSuchFieldError, ''",
        "resultString, INIT java.lang.NoSuchFieldError, ''",
    })
    void classWithoutAMember(String missing, String init, String eval, @TempDir Path dir) throws Exception {
        String source = TEMPLATE.lines()
                .filter(line -> !line.contains("/*" + missing + "*/"))
                .reduce("", (a, b) -> a + b + "\n");
        Path file = dir.resolve("com/korval/tcl/interpreter/NativeTclWrapper.java");
        Files.createDirectories(file.getParent());
        Files.writeString(file, source);
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        assertEquals(0, javac.run(null, null, null, "-d", dir.toString(), file.toString()));

        TestSupport.Run run = TestSupport.runJava(dir.toString(),
                List.of("-Dkorval.test.nativeLibrary=" + TestSupport.nativeLibrary()),
                "com.korval.tcl.interpreter.NativeTclWrapper").assertNoJniProblem().assertStatus(0);
        List<String> lines = run.output.lines().filter(l -> l.startsWith("INIT") || l.startsWith("EVAL")).toList();
        assertEquals(init, lines.get(0), run.output);
        if (!eval.isEmpty()) {
            assertEquals(eval, lines.get(1), run.output);
        } else {
            assertEquals(1, lines.size(), run.output);
        }
        assertTrue(!run.output.contains("RUNEVENT"), run.output);
    }
}
