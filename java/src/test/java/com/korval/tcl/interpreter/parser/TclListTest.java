package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class TclListTest {
    private final NativeTclParser parser = new NativeTclParser();

    @AfterEach
    void closeParser() {
        parser.close();
    }

    static Stream<Arguments> splits() {
        return Stream.of(
                Arguments.of("a {b c} d", List.of("a", "b c", "d")),
                Arguments.of("", List.of()),
                Arguments.of("  \n\t ", List.of()),
                Arguments.of("{} \"x y\" a\\ b \\n", List.of("", "x y", "a b", "\n")),
                Arguments.of("a\\u0000b {é €} 😀", List.of("a\u0000b", "é €", "😀")),
                Arguments.of("a {b", null),
                Arguments.of("{a}b", null),
                Arguments.of("\"a", null));
    }

    @ParameterizedTest(name = "[{index}] {0}")
    @MethodSource("splits")
    void splitList(String list, List<String> expected) {
        assertEquals(expected, parser.splitList(list));
    }

    static Stream<List<String>> merges() {
        return Stream.of(
                List.of(),
                List.of("a", "b c", ""),
                List.of("{", "}", "\"", "[exit]", "$x", "a;b", "\\", "# c", "{*}x"),
                List.of("line\nbreak", "\u0000", "é€😀", "\ud800 lone surrogate"));
    }

    @ParameterizedTest
    @MethodSource("merges")
    void mergeThenSplitGivesTheSameWords(List<String> words) {
        String merged = NativeTclParser.mergeList(words);
        assertEquals(words, parser.splitList(merged));
        assertEquals(merged, NativeTclParser.mergeList(words.toArray(new String[0])));
    }

    @Test
    void mergedWordsStayWordsOfOneCommand() {
        // What merging is for: text from users cannot become code.
        String command = NativeTclParser.mergeList("puts", "x]; exit [", "$env(HOME)", "{*}{a b}");
        ParsedScript parsed = parser.parseScript(command);
        assertEquals(1, parsed.commands().size());
        assertEquals(4, parsed.commands().get(0).numWords());
        parsed.commands().get(0).words().forEach(w ->
                assertTrue(w.type() == TokenType.SIMPLE_WORD || w.children().stream()
                        .allMatch(c -> c.type() == TokenType.TEXT || c.type() == TokenType.BS), w::toString));
    }

    @Test
    void mergeOfNothingIsEmpty() {
        assertEquals("", NativeTclParser.mergeList());
        assertEquals("", NativeTclParser.mergeList0(new String[0]));
    }
}
