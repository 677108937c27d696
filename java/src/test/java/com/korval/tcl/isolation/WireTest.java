package com.korval.tcl.isolation;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.korval.tcl.interpreter.TclValues;
import java.io.ByteArrayInputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The host's side of the frames, and the Tcl lists it makes without a Tcl. */
class WireTest {
    private static Wire.In readBack(byte[] frame) throws IOException {
        return Wire.read(new DataInputStream(new ByteArrayInputStream(frame)));
    }

    @Test
    void aFrameReadsBackFieldByField() throws IOException {
        String text = "a\u0000é\uD83D\uDE00z";     // U+0000, two bytes, four bytes
        byte[] frame = new Wire.Out(Wire.EVAL).str(text).i64(-1).i32(0x7fffffff).i64(1L << 40).u8(255).bytes();
        assertEquals(frame.length - 4, ByteBuffer.wrap(frame).getInt(), "the length counts what follows it");
        byte[] utf8 = Arrays.copyOfRange(frame, 9, 9 + 9);
        assertArrayEquals(new byte[] {'a', 0, (byte) 0xc3, (byte) 0xa9, (byte) 0xf0, (byte) 0x9f, (byte) 0x98,
                (byte) 0x80, 'z'}, utf8, "standard UTF-8: a zero byte, a four-byte character");
        Wire.In in = readBack(frame);
        assertEquals(Wire.EVAL, in.type);
        assertEquals(text, in.str());
        assertEquals(-1, in.i32(), "i64 -1, high half");
        assertEquals(-1, in.i32(), "low half");
        assertEquals(0x7fffffff, in.i32());
        assertEquals(256, in.i32(), "i64 2^40, high half first");
        assertEquals(0, in.i32());
        assertEquals(255, in.u8());
        in.end();
    }

    /** Frames a worker could send that break the protocol, each refused by the host's reading. */
    @Test
    void breachesAreRefused() throws IOException {
        byte[] empty = {0, 0, 0, 0};
        assertThrows(Wire.BreachException.class, () -> readBack(empty));
        byte[] huge = ByteBuffer.allocate(5).putInt(Wire.MAX_FRAME + 1).put((byte) Wire.RESULT).array();
        assertThrows(Wire.BreachException.class, () -> readBack(huge), "longer than 64 MB");
        byte[] countPastEnd = new Wire.Out(Wire.CALL).i32(1_000_000).bytes();
        Wire.In call = readBack(countPastEnd);
        assertThrows(Wire.BreachException.class, () -> call.count(4), "more words than bytes");
        Wire.In shortText = readBack(new Wire.Out(Wire.PANIC).i32(10).u8('x').bytes());
        assertThrows(Wire.BreachException.class, shortText::str);
        Wire.In extra = readBack(new Wire.Out(Wire.CANCEL).u8(1).bytes());
        assertThrows(Wire.BreachException.class, extra::end);
        Wire.In early = readBack(new Wire.Out(Wire.RESULT).u8(0).bytes());
        early.u8();
        assertThrows(Wire.BreachException.class, early::i32);
        byte[] cut = Arrays.copyOf(new Wire.Out(Wire.OUTPUT).u8(1).str("text").bytes(), 8);
        assertThrows(EOFException.class, () -> readBack(cut), "the stream ends inside a frame");
    }

    @Test
    void aFrameOverTheLimitIsNotWritten() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> new Wire.Out(Wire.EVAL).str("x".repeat(Wire.MAX_FRAME)).bytes());
        assertEquals("too long for the sandbox: " + (Wire.MAX_FRAME + 5) + " bytes in one message, at most "
                + Wire.MAX_FRAME, e.getMessage());
    }

    /** Tcl reads each list back as its elements, whatever characters they hold. */
    @Test
    void listsMadeInJavaSplitBackInTcl() {
        List<List<String>> cases = List.of(
                List.of("JAVA", "java.lang.IllegalStateException", "no such key"),
                List.of("", "{", "}", "\\", "[x]", "$a", "\"q\"", "a;b", "#first"),
                List.of("#", "#not first"),
                List.of("line\nbreak", "tab\there", "cr\r", "ff\f", "vt\u000b", "nul\u0000", "é\uD83D\uDE00"),
                List.of("{unbalanced", "trailing\\", "  spaces  "));
        for (List<String> elements : cases) {
            String list = TclList.of(elements.toArray(new String[0]));
            assertEquals(elements, TclValues.asList(list), list);
        }
        assertEquals("", TclList.of());
    }
}
