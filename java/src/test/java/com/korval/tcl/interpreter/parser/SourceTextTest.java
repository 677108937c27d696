package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedToken;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class SourceTextTest {
    private static final String MIXED = "a\u0000é€😀z";

    @ParameterizedTest
    @ValueSource(strings = {"", "plain ascii", MIXED, "\ud800x\udc00"})
    void byteLengthAndOffsetsMatchTheJvmsModifiedUtf8(String s) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new DataOutputStream(bytes).writeUTF(s);
        byte[] jvm = Arrays.copyOfRange(bytes.toByteArray(), 2, bytes.size());
        assertArrayEquals(jvm, ModifiedUtf8.encode(s));

        SourceText text = new SourceText(s);
        assertEquals(jvm.length, text.byteLength());
        for (int i = 0; i <= s.length(); i++) {
            int b = ModifiedUtf8.encode(s.substring(0, i)).length;
            assertEquals(b, text.byteOffset(i));
            assertEquals(i, text.charOffset(b));
        }
    }

    /** Every byte offset, also one inside a character, against an independent encoding. */
    @ParameterizedTest
    @ValueSource(strings = {"é", "éa", "aé", "ab\u0000\u0000cd", "😀😀x", "x€y€€z\u07ff\u0800",
        "\ud800x\udc00", "set a 1 ;# ü\nputs [string length ö]\n"})
    void everyByteOffsetMapsToItsCharacter(String s) {
        SourceText text = new SourceText(s);
        int b = 0;
        for (int i = 0; i < s.length(); i++) {
            int size = ModifiedUtf8.encode(s.substring(i, i + 1)).length;
            assertEquals(b, text.byteOffset(i), "byte offset of char " + i);
            for (int k = 0; k < size; k++) {
                assertEquals(i, text.charOffset(b + k), "char of byte " + (b + k));
            }
            b += size;
        }
        assertEquals(b, text.byteLength());
        assertEquals(s.length(), text.charOffset(b));
        assertEquals(b, text.byteOffset(s.length()));
        assertEquals(s, text.textOfBytes(0, b));
    }

    @Test
    void offsetMapOfMixedText() {
        SourceText text = new SourceText(MIXED);
        // a=1 byte, U+0000=2, é=2, €=3, the emoji two surrogates of 3 each, z=1
        assertEquals(1 + 2 + 2 + 3 + 6 + 1, text.byteLength());
        assertEquals(List.of(0, 1, 3, 5, 8, 11, 14), Arrays.asList(
                text.byteOffset(0), text.byteOffset(1), text.byteOffset(2), text.byteOffset(3),
                text.byteOffset(4), text.byteOffset(5), text.byteOffset(6)));
        assertEquals(2, text.charOffset(4), "a byte inside a character maps to that character");
        assertEquals("€😀", text.textOfBytes(5, 9));
        assertThrows(IndexOutOfBoundsException.class, () -> text.charOffset(16));
        assertThrows(IndexOutOfBoundsException.class, () -> text.textOfBytes(14, 2));
    }

    @Test
    void tokensOfNonAsciiScriptsCarryBothOffsets() {
        String script = "# ü\nset s \"é$x(😀)\u0000\"; puts [€ $s]\n";
        try (NativeTclParser parser = new NativeTclParser()) {
            List<ParsedCommand> commands = parser.parseScript(script).commands();
            ParsedCommand set = commands.get(0);
            assertEquals("# ü\n", set.commentText());
            assertEquals(0, set.commentCharStart());
            assertEquals(4, set.commandCharStart());
            assertEquals(5, set.commandStart(), "ü takes two bytes");
            assertEquals("set s \"é$x(😀)\u0000\";", set.text());

            ParsedToken word = set.words().get(2);
            assertEquals("\"é$x(😀)\u0000\"", word.text());
            assertEquals(script.indexOf('"'), word.charStart());
            assertEquals(script.indexOf(';'), word.charEnd());
            ParsedToken variable = word.children().get(1);
            assertEquals(TokenType.VARIABLE, variable.type());
            assertEquals("$x(😀)", variable.text());
            assertEquals(script.indexOf('$'), variable.charStart());
            assertEquals(ModifiedUtf8.encode(script.substring(0, script.indexOf('$'))).length, variable.start());
            assertEquals("😀", variable.children().get(1).text());
            assertEquals("\u0000", word.children().get(2).text());

            ParsedToken command = commands.get(1).words().get(1).children().get(0);
            assertEquals("[€ $s]", command.text());
            assertEquals(script.indexOf('['), command.charStart());
        }
    }

    @Test
    void fragmentsOfNonAsciiText() {
        try (NativeTclParser parser = new NativeTclParser()) {
            ParsedToken op = parser.parseExpr("\"é\" eq \"😀\"").tokens().get(1);
            assertEquals("eq", op.text());
            assertEquals(4, op.charStart());
            assertEquals(5, op.start());
            ParsedToken text = parser.parseBraces("{😀x}").tokens().get(0);
            assertEquals("😀x", text.text());
            assertEquals(1, text.charStart());
            assertEquals(7, text.size());
        }
    }
}
