package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class EvalTest extends WithInterpreter {

    @Test
    void okResultHasNoOptions() {
        TclResult r = tcl.eval("set x 5");
        assertEquals(NativeTclWrapper.TCL_OK, r.code());
        assertEquals("5", r.result());
        assertTrue(r.returnOptions().isEmpty());
        assertNull(r.errorInfo());
        assertEquals(-1, r.errorLine());
    }

    @Test
    void errorCarriesTheSixOptionsInTclsOrder() {
        TclResult r = tcl.eval("set a 1\nerror boom");
        assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
        assertEquals("boom", r.result());
        Map<String, String> options = r.returnOptions();
        assertEquals(List.of("-code", "-level", "-errorstack", "-errorcode", "-errorinfo", "-errorline"),
                List.copyOf(options.keySet()));
        assertEquals("1", options.get("-code"));
        assertEquals("0", options.get("-level"));
        assertEquals("NONE", r.errorCode());
        assertTrue(r.errorInfo().startsWith("boom\n    while executing\n\"error boom\""), r.errorInfo());
        assertEquals(2, r.errorLine());
    }

    @Test
    void optionsOfTheScriptsOwnComeFirst() {
        TclResult r = tcl.eval("return -code error -mine yes -errorcode {MY CODE} failed");
        assertEquals(1, r.code());
        assertEquals("-mine", options(r).get(0));
        assertEquals("yes", r.returnOptions().get("-mine"));
        assertEquals("MY CODE", r.errorCode());
    }

    @Test
    void manyOptionsNeedNoMoreLocalReferencesThanJniAllows() {
        StringBuilder script = new StringBuilder("return -code error");
        for (int i = 0; i < 200; i++) {
            script.append(" -k").append(i).append(" v").append(i);
        }
        TclResult r = tcl.eval(script.append(" many").toString());
        assertEquals("v199", r.returnOptions().get("-k199"));
        assertTrue(r.returnOptions().size() >= 200);
    }

    private static List<String> options(TclResult r) {
        return List.copyOf(r.returnOptions().keySet());
    }

    /** At the top level Tcl itself turns return into OK and other codes into errors. */
    @ParameterizedTest
    @CsvSource({"return x, 0, x", "'break', 1, invoked \"break\" outside of a loop",
        "return -code 7 seven, 1, command returned bad code: 7"})
    void topLevelCodesAreTclsOwn(String script, int code, String result) {
        TclResult r = tcl.eval(script);
        assertEquals(code, r.code());
        assertEquals(result, r.result());
    }

    /**
     * Inside a Java command the evaluation is no longer at the top level, so whatever code the
     * script ends with comes back to Java unchanged.
     */
    @ParameterizedTest
    @CsvSource({"return -level 0 -code 7 seven, 7, seven", "return -code 7 seven, 2, seven",
        "'break', 3, ''", "'continue', 4, ''",
        "return x, 2, x", "return -code error bad, 2, bad"})
    void codesOfNestedEvaluationsComeBackUnchanged(String script, int code, String result) {
        TclResult[] inner = new TclResult[1];
        tcl.registerCommand("nested", w -> {
            inner[0] = tcl.eval(script);
            return "done";
        });
        assertEquals("done", tcl.evalOrThrow("nested").result());
        assertEquals(code, inner[0].code());
        assertEquals(result, inner[0].result());
    }

    @Test
    void stateLastsBetweenEvaluations() {
        tcl.eval("proc double {x} { expr {$x * 2} }; set n 21");
        assertEquals("42", tcl.eval("double $n").result());
    }

    @Test
    void preserveStateRestoresTheErrorStateAfterBuildingTheResult() {
        tcl.eval("catch {error first {} {FIRST}}");
        TclResult r = tcl.eval("error second {} {SECOND}", NativeTclWrapper.EVAL_PRESERVE_STATE);
        assertEquals("second", r.result());
        assertEquals("SECOND", r.errorCode());
        assertTrue(r.errorInfo().startsWith("second"));
        assertEquals("FIRST", tcl.getVar("::errorCode"));
        assertTrue(tcl.getVar("::errorInfo").startsWith("first"), tcl.getVar("::errorInfo"));

        TclResult seven = tcl.eval("expr {3 + 4}",
                NativeTclWrapper.EVAL_PRESERVE_STATE | NativeTclWrapper.EVAL_RESET_RESULT);
        assertEquals("7", seven.result());
        assertEquals("FIRST", tcl.getVar("::errorCode"));
    }

    @Test
    void errorFromEvalOrThrowCarriesTheData() {
        TclException e = assertThrows(TclException.class, () -> tcl.evalOrThrow("error bad {} {X Y}"));
        assertEquals("bad", e.getMessage());
        assertEquals(NativeTclWrapper.TCL_ERROR, e.code());
        assertEquals("X Y", e.errorCode());
        assertTrue(e.errorInfo().contains("error bad"));
        assertEquals("3", tcl.evalOrThrow("expr 1+2").result());
        assertEquals(NativeTclWrapper.TCL_ERROR, assertThrows(TclException.class, () -> tcl.evalOrThrow("break")).code());
    }

    @Test
    void variablesScalarsAndArrayElements() {
        assertNull(tcl.getVar("nothing"));
        tcl.setVar("s", "value");
        assertEquals("value", tcl.getVar("s"));
        assertEquals("value", tcl.eval("set s").result());
        tcl.setVar("a(k)", "element");
        assertEquals("element", tcl.getVar("a(k)"));
        assertEquals("element", tcl.eval("set a(k)").result());
        tcl.eval("namespace eval ns { variable v inside }");
        assertEquals("inside", tcl.getVar("ns::v"));
    }

    @Test
    void arrayNameWithoutElementReadsNullAndRefusesAssignmentSilently() {
        tcl.eval("set arr(x) 1");
        assertNull(tcl.getVar("arr"));
        tcl.setVar("arr", "scalar");
        assertEquals("x", tcl.eval("array names arr").result());
        assertEquals("", tcl.eval("").result());
    }

    @ParameterizedTest
    @ValueSource(strings = {"plain ascii", "accents: déjà vu, Ærøskøbing, naïve", "CJK: 日本語のテキスト, 中文",
        "outside the BMP: \uD83D\uDE00 \uD834\uDD1E", "nul: a\u0000b", "braces { and } and $dollar [bracket]", ""})
    void textRoundTripsUnchanged(String text) {
        tcl.setVar("t", text);
        assertEquals(text, tcl.getVar("t"));
        assertEquals(text, tcl.eval("set t").result());
        assertEquals(String.valueOf(text.length()), tcl.eval("string length $t").result());
        tcl.eval("set u [string range $t 0 end]");
        assertEquals(text, tcl.getVar("u"));
        assertEquals(text, tcl.eval("error $t").result());
    }

    /**
     * Tcl writes U+0000 as C0 80, but a value can hold a raw zero byte too; every way a value
     * comes back to Java gives it whole, the byte as U+0000.
     */
    @Test
    void aValueWithARawZeroByteComesBackWhole() {
        tcl.evalOrThrow("set raw [encoding convertfrom identity a\\x00b]; set l [list x $raw]");
        assertEquals("3", tcl.evalOrThrow("string length $raw").result());
        List<String> words = new java.util.ArrayList<>();
        tcl.registerCommand("take", w -> {
            words.add(w[1]);
            return w[1];
        });
        String whole = "a\u0000b";
        assertEquals(whole, tcl.eval("set raw").result());
        assertEquals(whole, tcl.getVar("raw"));
        assertEquals(whole, tcl.eval("take $raw").result());
        assertEquals(List.of(whole), words);
        assertEquals(whole, tcl.eval("error $raw").result());
        assertEquals(whole, tcl.eval("error x $raw").errorInfo());
        assertEquals("x " + whole, tcl.getVar("l"));
    }

    @Test
    void scriptTextWithUnicodeReachesTcl() {
        assertEquals("日本\uD83D\uDE00", tcl.eval("set x \"日本\uD83D\uDE00\"").result());
        assertEquals("3", tcl.eval("string length {é日x}").result());
    }

    @Test
    void nullArgumentsAreRejectedBeforeTcl() {
        assertEquals("script", assertThrows(NullPointerException.class, () -> tcl.eval(null)).getMessage());
        assertEquals("name", assertThrows(NullPointerException.class, () -> tcl.getVar(null)).getMessage());
        assertEquals("value", assertThrows(NullPointerException.class, () -> tcl.setVar("x", (String) null)).getMessage());
        assertEquals("1", tcl.eval("expr 1").result());
    }

    @ParameterizedTest
    @ValueSource(strings = {"[set pwned 1]", "$pwned", "a; set pwned 1", "{ unbalanced", "} x {",
        "\\", "line\nset pwned 1", "#comment", "{*}expand me", "\"quoted\"", ""})
    void callKeepsEveryWordData(String text) {
        tcl.eval("set pwned 0");
        assertEquals(text, tcl.call("set", "v", text).result());
        assertEquals(text, tcl.getVar("v"));
        tcl.setVar("l", tcl.call("list", "a", text, "b").result());
        assertEquals(text, tcl.eval("lindex $l 1").result());
        assertEquals("0", tcl.getVar("pwned"));
    }

    @Test
    void callOfACommandNameThatLooksLikeSyntaxRunsNoOtherCommand() {
        tcl.eval("set pwned 0");
        assertEquals("invalid command name \"#x\"", tcl.call("#x", "y").result());
        assertEquals("invalid command name \"set pwned 1\"", tcl.call("set pwned 1").result());
        assertEquals("0", tcl.getVar("pwned"));
        assertThrows(IllegalArgumentException.class, () -> tcl.call());
        assertThrows(NullPointerException.class, () -> tcl.call("set", null));
    }

    /**
     * Texts on both sides of the length up to which script and name bytes are made inline, and
     * across the chunks in which longer ones are read: every character reaches Tcl as Java has
     * it, U+0000 and surrogates included.
     */
    static List<String> textsOfEveryLength() {
        String mixed = "a\u0000\u00e9\u20ac\ud83d\ude00\ud800z";
        return List.of("", "x", "é".repeat(256), "é".repeat(257), "a".repeat(5000),
                mixed.repeat(40), mixed.repeat(2000), "b".repeat(4095) + "€€" + "c".repeat(4097),
                "x".repeat(1001) + "\u0000" + "y".repeat(1000), "a".repeat(300) + "\u0080\u07ff" + "z".repeat(33));
    }

    @ParameterizedTest
    @org.junit.jupiter.params.provider.MethodSource("textsOfEveryLength")
    void textOfAnyLengthReachesTclUnchanged(String text) {
        tcl.setVar("v", text);
        assertEquals(text, tcl.getVar("v"));
        assertEquals(String.valueOf(text.length()), tcl.eval("string length $v").result());
        // The same text as part of a script, and Tcl's view of one character inside it.
        TclResult r = tcl.eval("set w {" + text + "}; string equal $v $w");
        assertEquals("1", r.result());
        if (text.length() > 300) {
            assertEquals(String.valueOf(text.charAt(300)), tcl.eval("string index $v 300").result());
        }
    }
}
