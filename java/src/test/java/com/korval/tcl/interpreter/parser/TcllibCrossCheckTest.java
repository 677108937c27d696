package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedToken;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

/**
 * Parses every Tcl file of the installed tcllib and checks the shape of the results: commands
 * tile each script, tokens nest inside their commands and parents, component counts agree with
 * the trees, and char offsets give the same text as byte offsets.
 */
class TcllibCrossCheckTest {
    private static final Path TCLLIB = Path.of("/usr/share/tcltk/tcllib1.21");

    private long commands;
    private long tokens;
    private long bodies;

    @Test
    void everyTcllibFileParsesIntoConsistentCommandsAndTokens() throws IOException {
        assertTrue(Files.isDirectory(TCLLIB), TCLLIB + " is missing: scripts/test installs Debian's tcllib");
        List<Path> files;
        try (Stream<Path> walk = Files.walk(TCLLIB)) {
            files = walk.filter(p -> p.toString().endsWith(".tcl")).sorted().collect(Collectors.toList());
        }
        assertTrue(files.size() > 500, "only " + files.size() + " files");

        long started = System.nanoTime();
        int incomplete = 0;
        try (NativeTclParser parser = new NativeTclParser()) {
            for (Path file : files) {
                String text = StandardCharsets.UTF_8.newDecoder()
                        .onMalformedInput(CodingErrorAction.REPLACE)
                        .onUnmappableCharacter(CodingErrorAction.REPLACE)
                        .decode(ByteBuffer.wrap(Files.readAllBytes(file))).toString();
                ParsedScript parsed = parser.parseScript(text);
                try {
                    check(parser, parsed, ModifiedUtf8.encode(text));
                } catch (AssertionError e) {
                    fail(file + ": " + e.getMessage(), e);
                }
                if (!parsed.isComplete()) {
                    incomplete++;
                }
            }
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        System.out.printf("tcllib: %d files (%d stopped at a syntax error), %d bodies, %d commands,"
                + " %d tokens, %.2f s%n", files.size(), incomplete, bodies, commands, tokens, seconds);
        assertTrue(tokens > 500_000, "only " + tokens + " tokens checked");
        assertTrue(incomplete < files.size() / 20, incomplete + " files did not parse whole");
    }

    /**
     * Checks one parsed script, then parses and checks as scripts the braced words of several
     * lines in it (procedure bodies, loops, namespaces), as a tool would.
     */
    private void check(NativeTclParser parser, ParsedScript parsed, byte[] bytes) {
        SourceText source = parsed.source();
        assertEquals(bytes.length, source.byteLength());
        int previousEnd = 0;
        for (ParsedCommand c : parsed.commands()) {
            commands++;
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
            assertEquals(c.numWords(), words.size(), "words of " + c);
            for (ParsedToken word : words) {
                assertInside(word, c.commandStart(), c.end());
                checkTree(word, bytes, source);
                if (word.type() == TokenType.SIMPLE_WORD && bytes[word.start()] == '{') {
                    String body = word.children().get(0).text();
                    if (body.indexOf('\n') >= 0) {
                        bodies++;
                        check(parser, parser.parseScript(body), ModifiedUtf8.encode(body));
                    }
                }
            }
        }
        assertEquals(previousEnd, parsed.parsedLength());
    }

    /** Checks a token and, recursively, its components. Returns nothing; counts tokens. */
    private void checkTree(ParsedToken t, byte[] bytes, SourceText source) {
        tokens++;
        assertSameText(bytes, source, t.start(), t.size(), t.text());
        List<ParsedToken> children = t.children();
        int covered = 0;
        for (ParsedToken child : children) {
            covered += child.numComponents() + 1;
            assertInside(child, t.start(), t.end());
            checkTree(child, bytes, source);
        }
        assertEquals(t.numComponents(), covered, "components of " + t);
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

    private static void assertInside(ParsedToken t, int start, int end) {
        assertTrue(t.start() >= start && t.end() <= end, t + " not inside " + start + ".." + end);
    }

    private static void assertSameText(byte[] bytes, SourceText source, int start, int size, String text) {
        assertEquals(ModifiedUtf8.decode(bytes, start, size), text);
        assertEquals(start, source.byteOffset(source.charOffset(start)));
    }

    /** Between commands lies only white space and backslash-newline sequences. */
    private static void assertBlank(byte[] bytes, int from, int to) {
        assertTrue(from <= to, "overlap: " + from + " > " + to);
        for (int i = from; i < to; i++) {
            byte b = bytes[i];
            boolean blank = b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == 0x0b || b == '\f'
                    || (b == '\\' && i + 1 < to && bytes[i + 1] == '\n');
            assertTrue(blank, "gap " + from + ".." + to + " holds byte " + b + " at " + i);
        }
    }
}
