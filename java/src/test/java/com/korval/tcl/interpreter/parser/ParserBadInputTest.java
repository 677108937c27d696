package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * Bad input: pieces of tcllib's files, cut and mutated (bits flipped, syntax characters and
 * newlines inserted, text truncated, accents, CJK, U+0000, surrogate pairs and lone surrogates
 * put in), fed to every parser entry point and through list split/merge round trips. Every
 * result must have the shape {@link ParseInvariants} describes, no call may throw, and the JVM
 * must report no JNI problem.
 *
 * <p>The run is seeded and bounded. The seed is printed, and named in any failure together with
 * the case and its text; {@code -Dkorval.test.seed=N} runs another set of cases (or replays one).
 */
class ParserBadInputTest {
    private static final int CASES = 3000;
    private static final int MAX_PIECE = 2500;

    /** Characters that matter to Tcl's syntax, and sequences that change how text is read. */
    private static final String[] SYNTAX = {
        "{", "}", "[", "]", "\"", "\\", "$", ";", "\n", " ", "\\\n", "#", "(", ")", "${", "\\u", "\\x"
    };
    /** Text outside ASCII as Java holds it: two-byte, three-byte, U+0000, pairs, lone halves. */
    private static final String[] FOREIGN = {
        "\u00e9", "\u4e2d\u6587", "\u0000", "\ud83d\ude00", "\ud83d", "\ude00", "\uffff", "\u0080", "\u07ff"
    };

    @Test
    void mutatedTcllibPiecesKeepEveryParseInvariant() throws IOException {
        // A fixed seed keeps every run of the suite the same; another one explores new cases.
        long seed = Long.getLong("korval.test.seed", 20261222L);
        System.out.println("bad input: seed " + seed + " (replay with -Dkorval.test.seed=" + seed + ")");
        List<Path> files = Tcllib.files();
        long started = System.nanoTime();
        Counts counts = new Counts();
        try (NativeTclParser parser = new NativeTclParser()) {
            ParseInvariants invariants = new ParseInvariants(parser, true);
            for (int i = 0; i < CASES; i++) {
                Random random = new Random(seed * 31 + i);
                Path file = files.get(random.nextInt(files.size()));
                String text = mutate(random, piece(random, Tcllib.read(file)));
                try {
                    runCase(parser, invariants, random, text, counts);
                } catch (Throwable e) {
                    throw new AssertionError("seed " + seed + ", case " + i + " (from " + file + "): "
                            + e + "\ntext: " + escape(text), e);
                }
            }
            System.out.printf("bad input: %d cases, %d commands, %d tokens, %d lists split"
                    + " (%d malformed), %.2f s%n", CASES, invariants.commands, invariants.tokens,
                    counts.lists, counts.malformed, (System.nanoTime() - started) / 1e9);
        }
    }

    private static final class Counts {
        long lists;
        long malformed;
    }

    private static void runCase(NativeTclParser parser, ParseInvariants invariants, Random random,
            String text, Counts counts) {
        byte[] bytes = ModifiedUtf8.encode(text);
        invariants.checkScript(parser.parseScript(text, false), bytes);
        invariants.checkScript(parser.parseScript(text, true), bytes);

        // Fragments: the text as it is (Tcl takes its first character for the opening one
        // without looking), and with a proper opening brace or quote; expressions from short
        // stretches, where they have a chance to parse.
        for (String t : new String[] {text, "{" + text, "\"" + text}) {
            byte[] b = ModifiedUtf8.encode(t);
            invariants.checkFragment(parser.parseBraces(t), b, false);
            invariants.checkFragment(parser.parseQuotedString(t), b, false);
        }
        String stretch = stretch(random, text, 160);
        invariants.checkFragment(parser.parseExpr(stretch), ModifiedUtf8.encode(stretch), true);
        invariants.checkFragment(parser.parseExpr(text), bytes, true);

        // Lists: what splits must merge into a list that splits into the same elements; and any
        // strings at all (here the text's own lines) merge into a list that splits back into them.
        List<String> split = parser.splitList(text);
        counts.lists++;
        if (split != null) {
            assertRoundTrip(parser, split);
        } else {
            counts.malformed++;
        }
        assertRoundTrip(parser, Arrays.asList(text.split("\n", -1)));
        assertRoundTrip(parser, List.of(text));
    }

    private static void assertRoundTrip(NativeTclParser parser, List<String> elements) {
        String merged = NativeTclParser.mergeList(elements);
        assertEquals(elements, parser.splitList(merged), () -> "round trip of " + merged);
        // A merged list is one command's words, each word one element: nothing in it is syntax.
        ParsedScript script = parser.parseScript(merged);
        assertTrue(script.isComplete(), "merged list does not parse as a script");
    }

    /** A stretch of the file: from anywhere, cut anywhere, up to MAX_PIECE chars. */
    private static String piece(Random random, String file) {
        if (file.isEmpty()) {
            return file;
        }
        int start = random.nextInt(4) == 0 ? 0 : random.nextInt(file.length());
        int length = 1 + random.nextInt(MAX_PIECE);
        return file.substring(start, Math.min(file.length(), start + length));
    }

    private static String stretch(Random random, String text, int max) {
        if (text.isEmpty()) {
            return text;
        }
        int start = random.nextInt(text.length());
        return text.substring(start, Math.min(text.length(), start + 1 + random.nextInt(max)));
    }

    /** Applies one to eight mutations; some pieces pass through unchanged. */
    static String mutate(Random random, String text) {
        StringBuilder sb = new StringBuilder(text);
        int mutations = random.nextInt(9);
        for (int m = 0; m < mutations; m++) {
            int at = sb.length() == 0 ? 0 : random.nextInt(sb.length() + 1);
            switch (random.nextInt(6)) {
            case 0: // flip a bit of a character's low byte
                if (at < sb.length()) {
                    sb.setCharAt(at, (char) (sb.charAt(at) ^ (1 << random.nextInt(8))));
                }
                break;
            case 1: // one syntax character or sequence
                sb.insert(at, SYNTAX[random.nextInt(SYNTAX.length)]);
                break;
            case 2: // a run of one, deep enough to outgrow Tcl's built-in token room
                sb.insert(at, SYNTAX[random.nextInt(SYNTAX.length)].repeat(1 + random.nextInt(40)));
                break;
            case 3: // text outside ASCII
                sb.insert(at, FOREIGN[random.nextInt(FOREIGN.length)]);
                break;
            case 4: // truncation
                sb.setLength(at == 0 ? 0 : random.nextInt(at + 1));
                break;
            default: // a random character, anywhere in the 16-bit range
                sb.insert(at, (char) random.nextInt(0x10000));
                break;
            }
        }
        return sb.toString();
    }

    private static String escape(String text) {
        StringBuilder sb = new StringBuilder();
        for (char c : text.toCharArray()) {
            if (c == '\n') {
                sb.append("\\n\n");
            } else if (c < 0x20 || c > 0x7e) {
                sb.append(String.format("\\u%04x", (int) c));
            } else {
                sb.append(c);
            }
        }
        return sb.toString();
    }
}
