package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Typed values read and written by Tcl's own rules. The expected values of the tables are what
 * tclsh 8.6.13 gives for the same texts ({@code string is entier -strict}, {@code expr},
 * {@code string is boolean -strict}, {@code lindex}, {@code dict get}).
 */
class TclValuesTest extends WithInterpreter {
    /** Marks a value that Tcl refuses; for integers, {@link #RANGE} one beyond the Java type. */
    private static final String REFUSED = "refused";
    private static final String RANGE = "beyond";

    static Stream<Arguments> integers() {
        return Stream.of(
                // text, as long, as int
                Arguments.of("42", 42L, 42),
                Arguments.of("0x1F", 31L, 31),
                Arguments.of("0X1f", 31L, 31),
                Arguments.of("017", 15L, 15),          // a leading zero is octal in Tcl 8.6
                Arguments.of("0o17", 15L, 15),
                Arguments.of("0b101", 5L, 5),
                Arguments.of("-0x10", -16L, -16),
                Arguments.of("+5", 5L, 5),
                Arguments.of("-0", 0L, 0),
                Arguments.of(" 12 ", 12L, 12),         // ASCII blanks around
                Arguments.of("\t\r12\n\u000b", 12L, 12),
                Arguments.of("2147483647", 2147483647L, 2147483647),
                Arguments.of("-2147483648", -2147483648L, -2147483648),
                Arguments.of("2147483648", 2147483648L, RANGE),
                Arguments.of("4294967295", 4294967295L, RANGE),  // string is integer says 1
                Arguments.of("9223372036854775807", Long.MAX_VALUE, RANGE),
                Arguments.of("-9223372036854775808", Long.MIN_VALUE, RANGE),
                Arguments.of("0x7FFFFFFFFFFFFFFF", Long.MAX_VALUE, RANGE),
                Arguments.of("9223372036854775808", RANGE, RANGE),
                Arguments.of("-9223372036854775809", RANGE, RANGE),
                Arguments.of("0xFFFFFFFFFFFFFFFF", RANGE, RANGE),  // not wrapped to -1
                Arguments.of("123456789012345678901234567890", RANGE, RANGE),
                Arguments.of("08", REFUSED, REFUSED),  // no octal digit
                Arguments.of("1e3", REFUSED, REFUSED),
                Arguments.of("1.5", REFUSED, REFUSED),
                Arguments.of("0d19", REFUSED, REFUSED),
                Arguments.of("1_000", REFUSED, REFUSED),
                Arguments.of("12abc", REFUSED, REFUSED),
                Arguments.of("1 2", REFUSED, REFUSED),
                Arguments.of("0x", REFUSED, REFUSED),
                Arguments.of("-", REFUSED, REFUSED),
                Arguments.of("", REFUSED, REFUSED),
                Arguments.of("\u00a012", REFUSED, REFUSED),  // no-break space is no blank
                Arguments.of("\u0661", REFUSED, REFUSED));   // an Arabic-Indic digit
    }

    @ParameterizedTest(name = "[{index}] \"{0}\"")
    @MethodSource("integers")
    void integersReadAsTclReadsThem(String text, Object asLong, Object asInt) {
        assertConverts(NumberFormatException.class, asLong, text, () -> TclValues.asLong(text));
        assertConverts(NumberFormatException.class, asInt, text, () -> TclValues.asInt(text));
        if (!REFUSED.equals(asLong)) {
            tcl.setVar("v", text);
            assertEquals(new BigInteger(tcl.eval("expr {$v + 0}").result()),
                    TclValues.asBigInteger(text));
        }
    }

    static Stream<Arguments> doubles() {
        return Stream.of(
                Arguments.of("1e3", 1000.0),
                Arguments.of("1E3", 1000.0),
                Arguments.of(".5", 0.5),
                Arguments.of("5.", 5.0),
                Arguments.of("+.5e+2", 50.0),
                Arguments.of("0.1", 0.1),
                Arguments.of("0x1F", 31.0),
                Arguments.of("017", 15.0),
                Arguments.of("08.5", 8.5),             // decimal: the point makes it no octal
                Arguments.of(" 1.5 ", 1.5),
                Arguments.of("\u000b12\f", 12.0),
                Arguments.of("1.0E-5", 1e-5),          // Java's form
                Arguments.of("5e-324", Double.MIN_VALUE),
                Arguments.of("-0.0", -0.0),
                Arguments.of("-1e-400", -0.0),
                Arguments.of("123456789012345678901234567890", 1.2345678901234568e29),
                Arguments.of("9".repeat(400), Double.POSITIVE_INFINITY),
                Arguments.of("1e400", Double.POSITIVE_INFINITY),
                Arguments.of("-1e400", Double.NEGATIVE_INFINITY),
                Arguments.of("Inf", Double.POSITIVE_INFINITY),
                Arguments.of("-inf", Double.NEGATIVE_INFINITY),
                Arguments.of("Infinity", Double.POSITIVE_INFINITY),
                Arguments.of("NaN", Double.NaN),
                Arguments.of("-nan", Double.NaN),
                Arguments.of("1e", REFUSED),
                Arguments.of("1e+", REFUSED),
                Arguments.of("0x1p3", REFUSED),
                Arguments.of("0b1.1", REFUSED),
                Arguments.of("1_0", REFUSED),
                Arguments.of("08", REFUSED),
                Arguments.of("10**3", REFUSED),
                Arguments.of("abc", REFUSED),
                Arguments.of("", REFUSED));
    }

    @ParameterizedTest(name = "[{index}] \"{0}\"")
    @MethodSource("doubles")
    void doublesReadAsTclReadsThem(String text, Object expected) {
        assertConverts(NumberFormatException.class, expected, text,
                () -> TclValues.asDouble(text));
    }

    static Stream<Arguments> booleans() {
        return Stream.of(
                Arguments.of("1", true), Arguments.of("0", false),
                Arguments.of("true", true), Arguments.of("FALSE", false),
                Arguments.of("True", true), Arguments.of("t", true), Arguments.of("fa", false),
                Arguments.of("yes", true), Arguments.of("no", false), Arguments.of("Y", true),
                Arguments.of("n", false), Arguments.of("on", true), Arguments.of("off", false),
                Arguments.of("of", false),
                Arguments.of("o", REFUSED),            // on or off
                Arguments.of("2", REFUSED),            // if would take it for true
                Arguments.of("-1", REFUSED), Arguments.of("0x0", REFUSED),
                Arguments.of("1.5", REFUSED), Arguments.of("00", REFUSED),
                Arguments.of(" 1", REFUSED), Arguments.of("on ", REFUSED),
                Arguments.of(" yes", REFUSED), Arguments.of("truex", REFUSED),
                Arguments.of("", REFUSED), Arguments.of("enabled", REFUSED));
    }

    @ParameterizedTest(name = "[{index}] \"{0}\"")
    @MethodSource("booleans")
    void booleansReadAsTclReadsThem(String text, Object expected) {
        assertConverts(IllegalArgumentException.class, expected, text,
                () -> TclValues.asBoolean(text));
    }

    static Stream<Arguments> lists() {
        return Stream.of(
                Arguments.of("a {b c} d", List.of("a", "b c", "d")),
                Arguments.of("", List.of()),
                Arguments.of("  \n\t ", List.of()),
                Arguments.of("a\\ b {} \"c d\"", List.of("a b", "", "c d")),
                Arguments.of("{a {b}} c", List.of("a {b}", "c")),
                Arguments.of("x\\ny a\\u00e9 $v [cmd]", List.of("x\ny", "aé", "$v", "[cmd]")),
                Arguments.of("déjà 日本 \uD83D\uDE00", List.of("déjà", "日本", "\uD83D\uDE00")),
                Arguments.of("a\u0000b c", List.of("a\u0000b", "c")),
                Arguments.of("{a b", "unmatched open brace in list"),
                Arguments.of("\"a", "unmatched open quote in list"),
                Arguments.of("a {b}c",
                        "list element in braces followed by \"c\" instead of space"));
    }

    @ParameterizedTest(name = "[{index}] \"{0}\"")
    @MethodSource("lists")
    void listsSplitAsTclSplitsThem(String text, Object expected) {
        if (expected instanceof String) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> TclValues.asList(text));
            assertEquals("malformed Tcl list \"" + text + "\" (" + expected + ")", e.getMessage());
            return;
        }
        assertEquals(expected, TclValues.asList(text));
        // The same elements as the interpreter's own lindex.
        tcl.setVar("l", text);
        List<String> byLindex = new ArrayList<>();
        for (int i = 0; i < ((List<?>) expected).size(); i++) {
            byLindex.add(tcl.eval("lindex $l " + i).result());
        }
        assertEquals(expected, byLindex);
    }

    static Stream<Arguments> dicts() {
        return Stream.of(
                Arguments.of("a 1 b 2", List.of("a", "1", "b", "2")),
                // A key given twice: its last value, in its first place.
                Arguments.of("a 1 b 2 a 3", List.of("a", "3", "b", "2")),
                Arguments.of("", List.of()),
                Arguments.of("{k 1} {v w} x {}", List.of("k 1", "v w", "x", "")),
                Arguments.of("a 1 b", "missing value to go with key"),
                Arguments.of("a {1", "unmatched open brace in dict"));
    }

    @ParameterizedTest(name = "[{index}] \"{0}\"")
    @MethodSource("dicts")
    void dictsReadAsTclReadsThem(String text, Object expected) {
        if (expected instanceof String) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> TclValues.asDict(text));
            assertEquals("malformed Tcl dict \"" + text + "\" (" + expected + ")", e.getMessage());
            return;
        }
        Map<String, String> dict = TclValues.asDict(text);
        List<String> flat = new ArrayList<>();
        dict.forEach((k, v) -> {
            flat.add(k);
            flat.add(v);
        });
        assertEquals(expected, flat);
        assertEquals(tcl.call("dict", "keys", text).asList(), List.copyOf(dict.keySet()));
    }

    @Test
    void aLongMalformedValueIsNamedCut() {
        String text = "{" + "x".repeat(100_000);
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> TclValues.asList(text));
        assertTrue(e.getMessage().startsWith("malformed Tcl list \"{xxx"), e.getMessage());
        assertTrue(e.getMessage().contains("(100001 chars)"), e.getMessage());
        assertTrue(e.getMessage().length() < 400, e.getMessage());
    }

    @Test
    void aLargeListSplitsInOneCall() {
        List<String> elements = new ArrayList<>();
        for (int i = 0; i < 100_000; i++) {
            elements.add(i % 7 == 0 ? "e " + i : "e" + i);
        }
        String list = TclValues.list(elements);
        assertEquals(elements, TclValues.asList(list));
        assertEquals("100000", tcl.call("llength", list).result());
    }

    static Stream<Arguments> doublesToTcl() {
        return Stream.of(0.1, -0.0, 1e-5, 1e20, 1.7976931348623157e308, Double.MIN_VALUE,
                        Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, Double.NaN)
                .map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("doublesToTcl")
    void aDoubleSetFromJavaIsThatDoubleInTcl(double value) {
        tcl.setVar("d", value);
        assertEquals("1", tcl.eval("string is double -strict $d").result());
        // Tcl's own bits of the value it reads.
        long bits = tcl.eval("binary scan [binary format d $d] w bits; set bits").asLong();
        assertEquals(Double.doubleToRawLongBits(value), bits, tcl.getVar("d"));
        assertEquals(value, tcl.getDouble("d"));
    }

    @Test
    void numbersAndBooleansSetFromJavaAreTclValues() {
        tcl.setVar("n", Long.MIN_VALUE);
        tcl.setVar("i", 42);
        tcl.setVar("t", true);
        tcl.setVar("f", false);
        assertEquals("1", tcl.eval("expr {$n == -0x8000000000000000 && $i == 42}").result());
        assertEquals("yes no",
                tcl.eval("list [expr {$t ? {yes} : {no}}] [expr {$f ? {yes} : {no}}]").result());
        assertEquals(Long.MIN_VALUE, tcl.getLong("n"));
        assertTrue(tcl.getBoolean("t"));
    }

    @Test
    void listsAndMapsSetFromJavaAreTclListsAndDicts() {
        List<String> awkward = List.of("a b", "", "{", "}", "\\", "\"q", "$x [exit]", "#c", "x\ny");
        tcl.setVar("l", awkward);
        assertEquals(Integer.toString(awkward.size()), tcl.eval("llength $l").result());
        for (int i = 0; i < awkward.size(); i++) {
            assertEquals(awkward.get(i), tcl.eval("lindex $l " + i).result());
        }
        assertEquals(awkward, tcl.getList("l"));

        Map<String, Object> config = new LinkedHashMap<>();
        config.put("name", "a b");
        config.put("ports", List.of(80, 443L));
        config.put("limits", Map.of("ratio", 0.1f));
        config.put("on", true);
        tcl.setVar("cfg", config);
        assertEquals("name ports limits on", tcl.eval("dict keys $cfg").result());
        assertEquals("443", tcl.eval("lindex [dict get $cfg ports] 1").result());
        assertEquals("1", tcl.eval("expr {[dict get $cfg limits ratio] == 0.1}").result());
        assertEquals(Map.of("name", "a b", "ports", "80 443", "limits", "ratio 0.1", "on", "1"),
                tcl.getDict("cfg"));
    }

    @Test
    void valuesWithoutATclFormAreRefused() {
        Map<Object, String> clash = new LinkedHashMap<>();
        clash.put(1, "int");
        clash.put("1", "string");
        assertEquals("two keys of the map are \"1\" in Tcl",
                assertThrows(IllegalArgumentException.class, () -> TclValues.dict(clash))
                        .getMessage());
        assertThrows(IllegalArgumentException.class, () -> tcl.setVar("x", List.of(new Object())));
        assertThrows(NullPointerException.class,
                () -> tcl.setVar("x", Arrays.asList("a", null)));
        assertThrows(NullPointerException.class, () -> TclValues.asInt(null));
        assertEquals(null, tcl.getVar("x"));
    }

    @Test
    void resultsConvert() {
        assertEquals(32, tcl.eval("expr {0x10 * 2}").asInt());
        assertEquals(2.5, tcl.eval("expr {5 / 2.0}").asDouble());
        assertTrue(tcl.eval("info exists tcl_version").asBoolean());
        assertEquals(List.of("a", "b c"), tcl.eval("list a {b c}").asList());
        assertEquals(Map.of("k", "v"), tcl.eval("dict create k v").asDict());
        // A failed evaluation has no value: its own exception, not a conversion error.
        TclException e = assertThrows(TclException.class, () -> tcl.eval("error boom").asInt());
        assertEquals("boom", e.getMessage());
        assertEquals(NativeTclWrapper.TCL_ERROR, e.code());
    }

    @Test
    void variablesConvertAndFailuresNameThem() {
        tcl.eval("set n 0b101; set a(k) 0o17; set word abc");
        assertEquals(5, tcl.getInt("n"));
        assertEquals(15, tcl.getInt("a(k)"));
        NumberFormatException e = assertThrows(NumberFormatException.class,
                () -> tcl.getLong("word"));
        assertEquals("variable \"word\": expected integer but got \"abc\"", e.getMessage());
        IllegalArgumentException missing = assertThrows(IllegalArgumentException.class,
                () -> tcl.getInt("nothing"));
        assertTrue(missing.getMessage().contains("\"nothing\""), missing.getMessage());
        assertThrows(IllegalArgumentException.class, () -> tcl.getList("a"));  // an array
    }

    @Test
    void scriptsOfTheApplicationCannotChangeTheRules() {
        // Conversions never run in the application's interpreter.
        tcl.eval("rename string {}; proc expr args {return 0}; rename dict {}");
        TclResult r = tcl.eval("set x 0x1F");
        assertEquals(31, r.asInt());
        assertEquals(31.0, r.asDouble());
        assertEquals(Map.of("a", "b"), TclValues.asDict("a b"));
    }

    @Test
    void resultsConvertAfterCloseOnAnotherThread() throws Exception {
        TclResult r = tcl.eval("list 0x10 {a b}");
        tcl.close();
        CompletableFuture<List<String>> elements = new CompletableFuture<>();
        Thread t = new Thread(() -> {
            try {
                elements.complete(r.asList());
            } catch (Throwable e) {
                elements.completeExceptionally(e);
            }
        });
        t.start();
        assertEquals(List.of("0x10", "a b"), elements.get(60, TimeUnit.SECONDS));
        t.join();
        assertEquals(16, TclValues.asInt(r.asList().get(0)));
        tcl = new NativeTclWrapper();   // for the closing after the test
    }

    @Test
    void javaCommandsConvertTheirWords() {
        tcl.registerCommand("add", words -> TclValues.toTcl(
                TclValues.asLong(words[1]) + TclValues.asLong(words[2])));
        assertEquals("31", tcl.eval("add 0x10 017").result());
        TclResult r = tcl.eval("add 1 x");
        assertTrue(r.isError());
        assertEquals("expected integer but got \"x\"", r.result());
    }

    @Test
    void threadsConvertAtOnce() throws Exception {
        List<CompletableFuture<Long>> sums = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            CompletableFuture<Long> sum = new CompletableFuture<>();
            sums.add(sum);
            threads.add(new Thread(() -> {
                try {
                    long total = 0;
                    for (int i = 0; i < 500; i++) {
                        total += TclValues.asLong("0x" + Integer.toHexString(i));
                        total += TclValues.asList("a {b c} " + i).size();
                    }
                    sum.complete(total);
                } catch (Throwable e) {
                    sum.completeExceptionally(e);
                }
            }));
        }
        threads.forEach(Thread::start);
        for (CompletableFuture<Long> sum : sums) {
            assertEquals(499L * 500 / 2 + 3 * 500, sum.get(60, TimeUnit.SECONDS));
        }
        for (Thread t : threads) {
            t.join();
        }
    }

    /** Asserts a conversion's value, or that it is refused with a message naming the text. */
    @Test
    void valuesReadInJavaReadAsTclReadsThem() {
        // The values Java reads itself, beside those next to them that go to Tcl: each as the
        // interpreter's expr and string is read them.
        for (String v : List.of("0", "-0", "+7", "42", "-2147483648", "999999999", "1000000000",
                "999999999999999", "9223372036854775807", "-9223372036854775808", "017", "08",
                "00", "1 ", "0x10", "+", "-", "")) {
            TclResult expected = tcl.eval("expr {[string is entier -strict $v] ? $v + 0 : {no}}"
                    .replace("$v", "{" + v + "}"));
            String tclSays = expected.result();
            String javaSays;
            try {
                javaSays = TclValues.asBigInteger(v).toString();
            } catch (NumberFormatException e) {
                javaSays = "no";
            }
            assertEquals(tclSays, javaSays, "integer " + v);
            if (!tclSays.equals("no") && new BigInteger(tclSays).bitLength() < 63) {
                assertEquals(Long.parseLong(tclSays), TclValues.asLong(v), v);
                assertEquals(Double.parseDouble(tcl.eval("expr {double(" + tclSays + ")}").result()),
                        TclValues.asDouble(v), v);
            }
        }
        for (String v : List.of("0", "1", "true", "false", "yes", "no", "on", "off", "TRUE", "t", "2")) {
            String tclSays = tcl.eval("expr {[string is boolean -strict {" + v + "}] ? ({" + v + "} ? 1 : 0) : {no}}").result();
            String javaSays;
            try {
                javaSays = TclValues.asBoolean(v) ? "1" : "0";
            } catch (IllegalArgumentException e) {
                javaSays = "no";
            }
            assertEquals(tclSays, javaSays, "boolean " + v);
        }
    }

    private static void assertConverts(Class<? extends IllegalArgumentException> refusal,
            Object expected, String text, Conversion conversion) {
        if (REFUSED.equals(expected) || RANGE.equals(expected)) {
            IllegalArgumentException e = assertThrows(refusal, conversion::convert, text);
            assertTrue(e.getMessage().contains("\"" + text + "\""), e.getMessage());
            if (RANGE.equals(expected)) {
                assertTrue(e.getMessage().contains("beyond the range"), e.getMessage());
            }
            return;
        }
        Object actual = conversion.convert();
        if (expected instanceof Double && ((Double) expected).doubleValue() == 0.0) {
            // -0.0 and 0.0 compare equal; their bits tell them apart.
            assertEquals(Double.doubleToRawLongBits((Double) expected),
                    Double.doubleToRawLongBits((Double) actual), text);
        }
        assertEquals(expected, actual, text);
    }

    private interface Conversion {
        Object convert();
    }
}
