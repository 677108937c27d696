package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The library calls a wrapper class through the members that class declares. A class with only
 * the members it must or may have hears of writes, commands, events and traces, and of nothing
 * else: a channel's close and a command's deletion reach only a class that also declares
 * {@code channelClosed} and {@code commandDeleted}. Each variant is compiled and run in a JVM of
 * its own; every call it receives is printed.
 */
class SpecifiedCallsTest {
    private static final String TEMPLATE = String.join("\n",
            "package com.korval.tcl.interpreter;",
            "public class NativeTclWrapper {",
            "  public static final class TclResult {",
            "    final String result;",
            "    TclResult(String result) { this.result = result; }",
            "  }",
            "  private long interpreterPointer;",
            "  private long tclThreadPointer;",
            "  private String resultString;",
            "  private static native void initIds0();",
            "  private native void createInterpreter0();",
            "  private native void deleteInterpreter0();",
            "  private native TclResult eval1(String script, int flags);",
            "  private native void registerProc1(String name, int procId);",
            "  private native void unregisterProc1(String name);",
            "  private native void setupTclOutputChannel0(String name, int id);",
            "  private static String show(Object o) { return o == null ? \"NULL\" : o.toString(); }",
            "  private static void printOutput(int id, String text) {",
            "    System.out.println(\"CALL printOutput \" + id + \" \" + show(text)); }",
            "  private TclResult createResult(int c, String r, String[] o) { return new TclResult(r); }",
            "  private String runProc(int id, String[] w) {",
            "    System.out.println(\"CALL runProc \" + id + \" \" + (w == null ? \"NULL\" : String.join(\",\", w)));",
            "    return \"r\" + id; }",
            "  private void runEvent(int id) { System.out.println(\"CALL runEvent \" + id); }",
            "  private void traceCommand(int l, String c, String[] w) { System.out.println(\"CALL trace\"); }",
            "  /*extra*/ private static void channelClosed(int id) { System.out.println(\"CALL channelClosed \" + id); }",
            "  /*extra*/ private void commandDeleted(int id) { System.out.println(\"CALL commandDeleted \" + id); }",
            "  public static void main(String[] args) {",
            "    System.load(System.getProperty(\"korval.test.nativeLibrary\"));",
            "    initIds0();",
            "    NativeTclWrapper w = new NativeTclWrapper();",
            "    w.createInterpreter0();",
            "    w.setupTclOutputChannel0(\"named\", 9);",
            "    w.setupTclOutputChannel0(\"other\", 10);",
            "    w.registerProc1(\"one\", 1);",
            "    w.registerProc1(\"two\", 2);",
            "    w.registerProc1(\"three\", 3);",
            "    TclResult r = w.eval1(\"puts -nonewline named [one a]; close named;\"",
            "        + \" rename two {}; proc three {} {}; set done 1\", 0);",
            "    System.out.println(\"EVAL \" + r.result);",
            "    w.registerProc1(\"four\", 4);",
            "    w.unregisterProc1(\"four\");",
            "    w.deleteInterpreter0();",
            "    System.out.println(\"DELETED\");",
            "  }",
            "}",
            "");

    @ParameterizedTest(name = "with our own members: {0}")
    @ValueSource(booleans = {false, true})
    void theClassHearsOnlyOfWhatItDeclares(boolean extra, @TempDir Path dir) throws Exception {
        String source = extra ? TEMPLATE : TEMPLATE.lines()
                .filter(line -> !line.contains("/*extra*/"))
                .reduce("", (a, b) -> a + b + "\n");
        TestSupport.Run run = TestSupport.runWrapperVariant(dir, source);
        List<String> expected = extra
                ? List.of("CALL runProc 1 one,a", "CALL printOutput 9 r1", "CALL channelClosed 9",
                        "CALL commandDeleted 2", "CALL commandDeleted 3", "EVAL 1",
                        "CALL commandDeleted 4", "CALL channelClosed 10", "DELETED")
                : List.of("CALL runProc 1 one,a", "CALL printOutput 9 r1", "EVAL 1", "DELETED");
        assertEquals(expected, run.output.lines().filter(l -> l.matches("(CALL|EVAL) .*|DELETED"))
                .toList(), run.output);
    }
}
