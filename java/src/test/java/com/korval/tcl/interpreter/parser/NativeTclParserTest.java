package com.korval.tcl.interpreter.parser;

import static com.korval.tcl.interpreter.TestSupport.onNewThread;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedToken;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class NativeTclParserTest {
    private final NativeTclParser parser = new NativeTclParser();

    @AfterEach
    void closeParser() {
        parser.close();
    }

    /** "c<start>+<size> " when there is a comment, then "<start>+<size> w<words> t<tokens>". */
    private static String describe(ParsedCommand c) {
        return (c.hasComment() ? "c" + c.commentStart() + "+" + c.commentSize() + " " : "")
                + c.commandStart() + "+" + c.commandSize() + " w" + c.numWords() + " t" + c.tokens().size();
    }

    private static String describe(ParsedToken t) {
        return t.type() + " " + t.start() + "+" + t.size() + " n" + t.numComponents();
    }

    /** A token tree as TYPE(text){children...}. */
    private static String tree(ParsedToken t) {
        String children = t.children().stream().map(NativeTclParserTest::tree).collect(Collectors.joining(" "));
        return t.type() + "(" + t.text() + ")" + (children.isEmpty() ? "" : "{" + children + "}");
    }

    static Stream<Arguments> scripts() {
        List<String> tenCommands = IntStream.range(0, 10).mapToObj(i -> (i * 4) + "+4 w2 t4")
                .collect(Collectors.toList());
        return Stream.of(
                Arguments.of("", false, List.of("0+0 w0 t0")),
                Arguments.of("set a 1", false, List.of("0+7 w3 t6")),
                Arguments.of("set a 1\nset b 2\nputs $a\n", false,
                        List.of("0+8 w3 t6", "8+8 w3 t6", "16+8 w2 t5")),
                Arguments.of("set a 1\n\n", false, List.of("0+8 w3 t6", "9+0 w0 t0")),
                Arguments.of("set a 1\n# done", false, List.of("0+8 w3 t6", "c8+6 14+0 w0 t0")),
                Arguments.of("# one\n# two\n  set a 1", false, List.of("c0+12 14+7 w3 t6")),
                Arguments.of("a;;b", false, List.of("0+2 w1 t2", "2+1 w0 t0", "3+1 w1 t2")),
                Arguments.of("x 1\n".repeat(10), false, tenCommands),
                Arguments.of("a]b", false, List.of("0+3 w1 t2")),
                Arguments.of("a]b", true, List.of("0+2 w1 t2", "2+1 w1 t2")),
                Arguments.of("]]]", true, List.of("0+1 w0 t0", "1+1 w0 t0", "2+1 w0 t0")),
                // A syntax error ends the list with the commands before it.
                Arguments.of("set a 1\nset b {x\nset c 3\n", false, List.of("0+8 w3 t6")),
                Arguments.of("puts \"abc", false, List.of()));
    }

    @ParameterizedTest(name = "[{index}] {0} nested={1}")
    @MethodSource("scripts")
    void scriptSplitsIntoCommands(String script, boolean nested, List<String> expected) {
        ParsedScript parsed = parser.parseScript(script, nested);
        assertEquals(expected, parsed.commands().stream().map(NativeTclParserTest::describe)
                .collect(Collectors.toList()));
        boolean error = script.contains("{x") || script.contains("\"abc");
        assertEquals(!error, parsed.isComplete());
        assertEquals(error ? (expected.isEmpty() ? 0 : 8) : script.length(), parsed.parsedLength());
        assertFalse(parser.hasInterpreter(), "parsing a script needs no interpreter");
    }

    @Test
    void tokensOfASimpleCommand() {
        ParsedCommand c = parser.parseScript("set a 1").commands().get(0);
        assertEquals("SIMPLE_WORD 0+3 n1", describe(c.tokens().get(0)));
        assertEquals("TEXT 0+3 n0", describe(c.tokens().get(1)));
        assertEquals("set a 1", c.text());
        assertEquals(List.of("set", "a", "1"), c.words().stream().map(ParsedToken::text).collect(Collectors.toList()));
    }

    @Test
    void wordsFormTrees() {
        ParsedCommand c = parser.parseScript("puts \"x$a($i)\" {*}$l [b] {c d}\n").commands().get(0);
        assertEquals(5, c.numWords());
        assertEquals(List.of(
                "SIMPLE_WORD(puts){TEXT(puts)}",
                "WORD(\"x$a($i)\"){TEXT(x) VARIABLE($a($i)){TEXT(a) VARIABLE($i){TEXT(i)}}}",
                "EXPAND_WORD({*}$l){VARIABLE($l){TEXT(l)}}",
                "WORD([b]){COMMAND([b])}",
                "SIMPLE_WORD({c d}){TEXT(c d)}"),
                c.words().stream().map(NativeTclParserTest::tree).collect(Collectors.toList()));
    }

    @Test
    void commentAndCommandText() {
        List<ParsedCommand> cs = parser.parseScript("# first\nset a 1;# x\n").commands();
        assertEquals("# first\n", cs.get(0).commentText());
        assertEquals("set a 1;", cs.get(0).text());
        assertEquals("# x\n", cs.get(1).commentText());
        assertEquals("", cs.get(1).text());
    }

    /**
     * Scripts around the sizes where the bridge's list of commands changes how it holds them
     * (it grows from 8; the first 4096 stay local references, made room for 256 at a time,
     * the rest are global ones): every command comes back, in order, and no JNI check warns.
     */
    @ParameterizedTest
    @ValueSource(ints = {8, 9, 256, 257, 4096, 4097, 10_000})
    void scriptsOfManyCommandsComeBackWhole(int count) {
        StringBuilder script = new StringBuilder();
        for (int i = 0; i < count; i++) {
            script.append("set v").append(i).append(" 1\n");
        }
        List<ParsedCommand> commands = parser.parseScript(script.toString()).commands();
        assertEquals(count, commands.size());
        for (int i = 0; i < count; i += Math.max(1, count / 50)) {
            assertEquals("set v" + i + " 1\n", commands.get(i).text());
        }
        assertEquals("set v" + (count - 1) + " 1\n", commands.get(count - 1).text());
    }

    /**
     * Several hundred tokens in one command: Tcl grows its token array, and the bridge must not
     * keep a local reference per token alive. Tens of thousands: more than the JVM grants one
     * local frame (65536 references).
     */
    @ParameterizedTest
    @ValueSource(ints = {400, 30_000})
    void commandWithManyTokensIsReadWhole(int variables) {
        String script = "list" + " $v".repeat(variables) + "\n" + "x\n".repeat(300);
        ParsedScript parsed = parser.parseScript(script);
        assertEquals(301, parsed.commands().size());
        ParsedCommand first = parsed.commands().get(0);
        assertEquals(variables + 1, first.numWords());
        assertEquals(2 + variables * 3, first.tokens().size());
        ParsedToken last = first.tokens().get(first.tokens().size() - 1);
        assertEquals("TEXT " + (script.indexOf('\n') - 1) + "+1 n0", describe(last));
        assertTrue(parsed.isComplete());
    }

    static Stream<Arguments> fragments() {
        Function<NativeTclParser, Function<String, ParsedCommand>> expr = p -> p::parseExpr;
        Function<NativeTclParser, Function<String, ParsedCommand>> braces = p -> p::parseBraces;
        Function<NativeTclParser, Function<String, ParsedCommand>> quoted = p -> p::parseQuotedString;
        return Stream.of(
                Arguments.of("expr", expr, "1+2", List.of("SUB_EXPR 0+3 n5", "OPERATOR 1+1 n0",
                        "SUB_EXPR 0+1 n1", "TEXT 0+1 n0", "SUB_EXPR 2+1 n1", "TEXT 2+1 n0")),
                Arguments.of("expr", expr, "(1+", List.of()),
                Arguments.of("expr", expr, "", List.of()),
                Arguments.of("braces", braces, "{abc}", List.of("TEXT 1+3 n0")),
                Arguments.of("braces", braces, "{abc} tail {", List.of("TEXT 1+3 n0")),
                Arguments.of("braces", braces, "{}", List.of("TEXT 1+0 n0")),
                Arguments.of("braces", braces, "{a {b} c}", List.of("TEXT 1+7 n0")),
                Arguments.of("braces", braces, "{abc", List.of()),
                Arguments.of("braces", braces, "{a\\\nb", List.of("TEXT 1+1 n0", "BS 2+2 n0")),
                Arguments.of("braces", braces, "{a\\\nb}", List.of("TEXT 1+1 n0", "BS 2+2 n0", "TEXT 4+1 n0")),
                Arguments.of("braces", braces, "", List.of()),
                Arguments.of("quoted", quoted, "\"abc", List.of("TEXT 1+3 n0")),
                Arguments.of("quoted", quoted, "\"abc\" tail \"", List.of("TEXT 1+3 n0")),
                Arguments.of("quoted", quoted, "\"a$b\\n\"", List.of("TEXT 1+1 n0", "VARIABLE 2+2 n1",
                        "TEXT 3+1 n0", "BS 4+2 n0")),
                Arguments.of("quoted", quoted, "", List.of()));
    }

    @ParameterizedTest(name = "[{index}] {0} {2}")
    @MethodSource("fragments")
    void fragmentTokens(String kind, Function<NativeTclParser, Function<String, ParsedCommand>> how,
            String text, List<String> expected) {
        ParsedCommand c = how.apply(parser).apply(text);
        assertEquals(expected, c.tokens().stream().map(NativeTclParserTest::describe).collect(Collectors.toList()));
        assertTrue(c.isFragment());
        assertEquals(0, c.numWords());
        assertEquals(0, c.commandSize());
        assertEquals(0, c.commentSize());
        assertTrue(parser.hasInterpreter());
    }

    @Test
    void failedFragmentThatOutgrewTheBuiltInTokensGivesNoTokens() {
        // More than Tcl's 20 built-in tokens, then an error: Tcl has freed the grown array and
        // only its stale built-in copy remains. Successful versions show all tokens are read.
        String braced = "{" + "x\\\n".repeat(15);
        assertEquals(List.of(), parser.parseBraces(braced).tokens());
        assertEquals(30, parser.parseBraces(braced + "}").tokens().size());
        // Exactly 20 tokens fit the built-in room, but Tcl had already grown the array to make
        // the last of them: the built-in copy ends in a token never written.
        String twenty = "{" + "x\\\n".repeat(10);
        assertEquals(List.of(), parser.parseBraces(twenty).tokens());
        assertEquals(20, parser.parseBraces(twenty + "}").tokens().size());

        String quoted = "\"" + "$a".repeat(30);
        assertEquals(List.of(), parser.parseQuotedString(quoted).tokens());
        assertEquals(60, parser.parseQuotedString(quoted + "\"").tokens().size());
        // Short failures keep the tokens made before the error.
        assertEquals(10, parser.parseQuotedString("\"" + "$a".repeat(5)).tokens().size());
    }

    static Stream<Arguments> nullArguments() {
        NativeTclParser p = new NativeTclParser();
        return Stream.of(
                Arguments.of("script", (Runnable) () -> p.parseScript0(null, false)),
                Arguments.of("text", (Runnable) () -> p.parseExpr0(null)),
                Arguments.of("text", (Runnable) () -> p.parseBraces0(null)),
                Arguments.of("text", (Runnable) () -> p.parseQuotedString0(null)),
                Arguments.of("list", (Runnable) () -> p.splitList0(null)),
                Arguments.of("elements", (Runnable) () -> NativeTclParser.mergeList0(null)),
                Arguments.of("elements[1]", (Runnable) () -> NativeTclParser.mergeList0(new String[] {"a", null})),
                Arguments.of("script", (Runnable) () -> p.parseScript(null)),
                Arguments.of("text", (Runnable) () -> p.parseExpr(null)),
                Arguments.of("list", (Runnable) () -> p.splitList(null)),
                Arguments.of("words", (Runnable) () -> NativeTclParser.mergeList((String[]) null)),
                Arguments.of("words[0]", (Runnable) () -> NativeTclParser.mergeList(new String[] {null})),
                Arguments.of("words[1]", (Runnable) () -> NativeTclParser.mergeList(Arrays.asList("a", null))));
    }

    @ParameterizedTest(name = "[{index}] {0}")
    @MethodSource("nullArguments")
    void nullArgumentsRaiseNullPointerExceptionNamingThem(String name, Runnable call) {
        NullPointerException e = assertThrows(NullPointerException.class, call::run);
        assertEquals(name + " must not be null", e.getMessage());
    }

    static final class Injected extends RuntimeException {
        private static final long serialVersionUID = 1L;
    }

    /** Fails the given callback on its n-th call; counts every call. */
    private AtomicInteger failOn(String callback, int n) {
        AtomicInteger calls = new AtomicInteger();
        AtomicInteger seen = new AtomicInteger();
        parser.callbackProbe = name -> {
            calls.incrementAndGet();
            if (name.equals(callback) && seen.incrementAndGet() == n) {
                throw new Injected();
            }
        };
        return calls;
    }

    @Test
    void exceptionFromACallbackStopsTheParseAtOnce() {
        String script = "set a 1\nset b 2\nset c 3\n";
        // Token 8 is the second token of the second command: 6 + 1 makeCommand + 8 calls.
        AtomicInteger calls = failOn("makeToken", 8);
        assertThrows(Injected.class, () -> parser.parseScript(script));
        assertEquals(9, calls.get());

        calls = failOn("makeCommand", 2);
        assertThrows(Injected.class, () -> parser.parseScript(script));
        assertEquals(14, calls.get());

        calls = failOn("makeToken", 25);
        assertThrows(Injected.class, () -> parser.parseQuotedString("\"" + "$a".repeat(30) + "\""));
        assertEquals(25, calls.get());

        calls = failOn("makeCommand", 1);
        assertThrows(Injected.class, () -> parser.parseExpr("1+2"));
        assertEquals(7, calls.get());

        parser.callbackProbe = null;
        assertEquals(3, parser.parseScript(script).commands().size());
        assertEquals(6, parser.parseExpr("1+2").tokens().size());
    }

    @Test
    void interpreterIsMadeOnFirstNeedAndCloseDeletesIt() {
        assertFalse(parser.hasInterpreter());
        parser.parseScript("set a 1");
        NativeTclParser.mergeList("a", "b");
        assertFalse(parser.hasInterpreter(), "script parsing and merging need no interpreter");
        parser.parseExpr("1");
        assertTrue(parser.hasInterpreter());
        parser.splitList("a b");
        assertTrue(parser.hasInterpreter());
        parser.close();
        assertFalse(parser.hasInterpreter());
        parser.close();   // closing twice is quiet
        assertEquals(List.of("a", "b"), parser.splitList("a b"));
        assertTrue(parser.hasInterpreter(), "a fresh interpreter after close");
        assertEquals(1, parser.parseBraces("{x}").tokens().size());
    }

    @Test
    void manyParsersOnOneThreadComeAndGo() {
        // Deleting a thread's last interpreter finalises its Tcl data; parsing goes on.
        for (int i = 0; i < 50; i++) {
            try (NativeTclParser p = new NativeTclParser()) {
                assertEquals(6, p.parseExpr("1+" + i).tokens().size());
            }
            assertEquals(1, parser.parseScript("set x " + i).commands().size());
        }
    }

    @Test
    void interpreterBelongsToTheThreadThatMadeIt() throws Exception {
        parser.parseExpr("1");
        String me = Thread.currentThread().getName();
        for (Runnable use : List.<Runnable>of(() -> parser.parseExpr("1"), () -> parser.parseBraces("{a}"),
                () -> parser.parseQuotedString("\"a\""), () -> parser.splitList("a"), parser::close)) {
            IllegalStateException e = assertThrows(IllegalStateException.class,
                    () -> onNewThread("intruder", () -> {
                        use.run();
                        return null;
                    }));
            assertTrue(e.getMessage().contains("\"" + me + "\"") && e.getMessage().contains("\"intruder\""),
                    e.getMessage());
        }
        // Script parsing and merging use no interpreter: any thread may call them.
        assertEquals(1, (int) onNewThread("other", () -> parser.parseScript("a b").commands().size()));
        assertEquals("a b", onNewThread("other", () -> NativeTclParser.mergeList("a", "b")));
        assertTrue(parser.hasInterpreter());

        // Once closed by its owner, the parser may move to another thread.
        parser.close();
        assertEquals(2, (int) onNewThread("heir", () -> {
            int n = parser.splitList("a b").size();
            parser.close();
            return n;
        }));
    }

    @Test
    void resultsAreImmutable() {
        ParsedCommand c = parser.parseScript("set a 1").commands().get(0);
        assertThrows(UnsupportedOperationException.class, () -> c.tokens().clear());
        assertThrows(UnsupportedOperationException.class, () -> c.words().clear());
        assertThrows(UnsupportedOperationException.class, () -> c.tokens().get(0).children().clear());
        assertThrows(UnsupportedOperationException.class,
                () -> parser.parseScript("a").commands().add(c));
        assertThrows(UnsupportedOperationException.class,
                () -> parser.splitList("a b").set(0, "z"));
        assertSame(c.source(), c.tokens().get(0).source());
        for (Class<?> type : List.of(ParsedCommand.class, ParsedToken.class, ParsedScript.class,
                SourceText.class)) {
            for (Field f : type.getDeclaredFields()) {
                assertTrue(Modifier.isFinal(f.getModifiers()), () -> type.getSimpleName() + "." + f.getName());
            }
        }
    }

    /** Each token knows its place, and its children are the very tokens that follow it. */
    @Test
    void tokensKnowTheirPlaceAndTheirChildren() {
        ParsedCommand c = parser.parseScript("puts \"a$b[c [d]]\" $e(f$g) {h}").commands().get(0);
        List<ParsedToken> tokens = c.tokens();
        for (int i = 0; i < tokens.size(); i++) {
            ParsedToken t = tokens.get(i);
            assertEquals(i, t.index());
            int next = i + 1;
            for (ParsedToken child : t.children()) {
                assertSame(tokens.get(next), child);
                next += child.numComponents() + 1;
            }
            assertEquals(i + 1 + t.numComponents(), next, t::toString);
        }
        for (ParsedToken word : c.words()) {
            assertSame(tokens.get(word.index()), word);
        }
    }

    /**
     * Its oracle is {@code -Xcheck:jni}: the JVM warns when a native frame holds more local
     * references than it asked for, and the test runner fails on that warning. The assertions
     * only show that the work was done.
     */
    @Test
    void largeListsHoldFewLocalReferences() {
        List<String> words = new ArrayList<>();
        for (int i = 0; i < 1000; i++) {
            words.add(i % 3 == 0 ? "w " + i : "w" + i);
        }
        String merged = NativeTclParser.mergeList(words);
        assertEquals(words, parser.splitList(merged));
    }

    @Test
    void splitListWhenMalformedIsNull() {
        assertNull(parser.splitList("a {b"));
        assertNull(parser.splitList0("a {b"));
        assertEquals(List.of(), parser.splitList(""));
    }
}
