package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedToken;
import java.util.List;

/**
 * The shape every parse result must have, whatever the text: commands tile the script without
 * gaps or overlaps, every token lies inside its command and its components inside it, component
 * counts agree with the trees, and char offsets give the same text as byte offsets. Shared by the
 * tcllib cross-check and the bad-input test; counts what it checked.
 */
final class ParseInvariants {
    private final NativeTclParser parser;
    /** Whether to parse the multi-line braced words of each command as scripts too. */
    private final boolean descendIntoBodies;

    long commands;
    long tokens;
    long bodies;

    ParseInvariants(NativeTclParser parser, boolean descendIntoBodies) {
        this.parser = parser;
        this.descendIntoBodies = descendIntoBodies;
    }

    /**
     * Checks one parsed script against the text's own modified-UTF-8 bytes, then (if asked)
     * parses and checks as scripts the braced words of several lines in it (procedure bodies,
     * loops, namespaces), as a tool would.
     */
    void checkScript(ParsedScript parsed, byte[] bytes) {
        SourceText source = parsed.source();
        assertEquals(bytes.length, source.byteLength());
        int previousEnd = 0;
        for (ParsedCommand c : parsed.commands()) {
            commands++;
            assertTrue(!c.isFragment(), "a script's command is marked as fragment");
            int start = c.hasComment() ? c.commentStart() : c.commandStart();
            assertBlank(bytes, previousEnd, start);
            if (c.hasComment()) {
                assertEquals('#', bytes[c.commentStart()]);
                assertBlank(bytes, c.commentStart() + c.commentSize(), c.commandStart());
                assertSameText(bytes, source, c.commentStart(), c.commentSize(), c.commentText());
            }
            assertSameText(bytes, source, c.commandStart(), c.commandSize(), c.text());
            previousEnd = c.end();

            List<ParsedToken> words = c.words();
            assertEquals(c.numWords(), words.size(), () -> "words of " + c);
            for (ParsedToken word : words) {
                assertInside(word, c.commandStart(), c.end());
                checkTree(word, bytes, source, true);
                if (descendIntoBodies && word.type() == TokenType.SIMPLE_WORD && bytes[word.start()] == '{') {
                    String body = word.children().get(0).text();
                    if (body.indexOf('\n') >= 0) {
                        bodies++;
                        checkScript(parser.parseScript(body), ModifiedUtf8.encode(body));
                    }
                }
            }
        }
        assertEquals(previousEnd, parsed.parsedLength());
        assertTrue(parsed.parsedLength() <= bytes.length);
    }

    /**
     * Checks the tokens of a parsed fragment (expression, braced or quoted word): each tree is
     * consistent and lies inside the text. For an expression that parsed, the first token is a
     * sub-expression.
     *
     * <p>Tcl takes a braced or quoted word's first byte for its opening character without
     * looking at it. When that first character takes more than one byte, the offsets that
     * follow lie inside it, and only the trees' shape and bounds can be checked, not their text.
     *
     * <p>A failed fragment parse carries no mark, and its last token may be one Tcl had begun and
     * not finished (a variable token without its name, when {@code ${} lacks its close brace),
     * so the rules of what each token type holds are checked for scripts only.
     */
    void checkFragment(ParsedCommand fragment, byte[] bytes, boolean expression) {
        boolean aligned = expression || bytes.length == 0 || bytes[0] > 0;
        assertTrue(fragment.isFragment(), "a fragment's result is not marked as fragment");
        assertEquals(0, fragment.numWords());
        SourceText source = fragment.source();
        assertEquals(bytes.length, source.byteLength());
        List<ParsedToken> roots = fragment.words();
        for (ParsedToken root : roots) {
            assertInside(root, 0, bytes.length);
            checkTree(root, aligned ? bytes : null, source, false);
        }
        if (expression && !roots.isEmpty()) {
            assertEquals(TokenType.SUB_EXPR, roots.get(0).type(), () -> "first token " + roots.get(0));
            assertEquals(1, roots.size(), "an expression is one tree");
        }
    }

    /**
     * Checks a token and, recursively, its components: bounds and component counts, their text
     * unless bytes is null, and with typeRules what each token type holds.
     */
    void checkTree(ParsedToken t, byte[] bytes, SourceText source, boolean typeRules) {
        tokens++;
        if (bytes != null) {
            assertSameText(bytes, source, t.start(), t.size(), t.text());
        }
        List<ParsedToken> children = t.children();
        int covered = 0;
        for (ParsedToken child : children) {
            covered += child.numComponents() + 1;
            assertInside(child, t.start(), t.end());
            checkTree(child, bytes, source, typeRules);
        }
        assertEquals(t.numComponents(), covered, () -> "components of " + t);
        if (!typeRules) {
            return;
        }
        switch (t.type()) {
        case SIMPLE_WORD:
            assertEquals(1, t.numComponents(), t::toString);
            assertEquals(TokenType.TEXT, children.get(0).type());
            break;
        case TEXT:
        case BS:
        case COMMAND:
        case OPERATOR:
            assertEquals(0, t.numComponents(), t::toString);
            break;
        case VARIABLE:
            assertEquals(TokenType.TEXT, children.get(0).type(), t::toString);
            break;
        default:
            break;
        }
    }

    static void assertInside(ParsedToken t, int start, int end) {
        assertTrue(t.start() >= start && t.end() <= end, () -> t + " not inside " + start + ".." + end);
    }

    static void assertSameText(byte[] bytes, SourceText source, int start, int size, String text) {
        assertEquals(ModifiedUtf8.decode(bytes, start, size), text);
        assertEquals(start, source.byteOffset(source.charOffset(start)));
    }

    /** Between commands lies only white space and backslash-newline sequences. */
    static void assertBlank(byte[] bytes, int from, int to) {
        assertTrue(from <= to, () -> "overlap: " + from + " > " + to);
        for (int i = from; i < to; i++) {
            byte b = bytes[i];
            boolean blank = b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == 0x0b || b == '\f'
                    || (b == '\\' && i + 1 < to && bytes[i + 1] == '\n');
            int at = i;
            assertTrue(blank, () -> "gap " + from + ".." + to + " holds byte " + b + " at " + at);
        }
    }
}
