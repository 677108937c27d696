package com.korval.tcl.interpreter.parser;

import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * A text handed to the parser, with the map between the byte offsets Tcl reports and
 * {@code char} offsets into the Java string.
 *
 * <p>Text reaches Tcl in the JVM's modified UTF-8: U+0000 takes 2 bytes, other characters up
 * to U+007F one, up to U+07FF two, the rest three; a supplementary character is a surrogate
 * pair and takes two 3-byte sequences. The map is computed once, in one pass over the text;
 * for text of ASCII characters other than U+0000 the two kinds of offset are equal and no
 * table is kept.
 *
 * <p>Immutable, so any thread may use it.
 */
public final class SourceText {
    private final String text;
    private final int byteLength;
    /** For each byte offset, the index of the char it lies in; null when offsets are equal. */
    private final int[] byteToChar;
    /** For each char offset, its byte offset; null when offsets are equal. */
    private final int[] charToByte;

    /**
     * Maps the given text.
     *
     * @param text the text
     * @throws NullPointerException when text is null
     * @throws IllegalArgumentException when the text is longer than 2147483647 bytes of modified
     *     UTF-8
     */
    public SourceText(String text) {
        this.text = Objects.requireNonNull(text, "text must not be null");
        int n = text.length();
        // Most scripts are ASCII without U+0000: then bytes and chars coincide. The JDK encodes
        // and compares such a string with vectorised copies, far faster than the loop below.
        // Equal lengths alone do not prove it (a lone surrogate encodes as one '?'); decoding
        // the bytes back and comparing does.
        byte[] ascii = text.getBytes(StandardCharsets.UTF_8);
        if (ascii.length == n && text.indexOf('\0') < 0
                && text.equals(new String(ascii, StandardCharsets.ISO_8859_1))) {
            byteLength = n;
            byteToChar = null;
            charToByte = null;
            return;
        }
        long bytes = 0;
        boolean plain = true;
        for (int i = 0; i < n; i++) {
            int size = encodedSize(text.charAt(i));
            plain &= size == 1;
            bytes += size;
        }
        if (bytes > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("text too long for the parser: " + bytes + " bytes");
        }
        byteLength = (int) bytes;
        if (plain) {
            byteToChar = null;
            charToByte = null;
            return;
        }
        byteToChar = new int[byteLength + 1];
        charToByte = new int[n + 1];
        int b = 0;
        for (int i = 0; i < n; i++) {
            charToByte[i] = b;
            int size = encodedSize(text.charAt(i));
            for (int k = 0; k < size; k++) {
                byteToChar[b++] = i;
            }
        }
        charToByte[n] = b;
        byteToChar[b] = n;
    }

    /** The number of bytes the char takes in modified UTF-8. */
    static int encodedSize(char c) {
        if (c != 0 && c < 0x80) {
            return 1;
        }
        return c < 0x800 ? 2 : 3;
    }

    /** {@return the text itself} */
    public String text() {
        return text;
    }

    /** {@return the length of the text in bytes of modified UTF-8} */
    public int byteLength() {
        return byteLength;
    }

    /**
     * The {@code char} offset of a byte offset. A byte inside a character's encoding maps to
     * that character; {@link #byteLength()} maps to the text's length.
     *
     * @param byteOffset an offset in bytes of modified UTF-8
     * @return the offset in {@code char}s
     * @throws IndexOutOfBoundsException unless {@code 0 <= byteOffset <= byteLength()}
     */
    public int charOffset(int byteOffset) {
        Objects.checkIndex(byteOffset, byteLength + 1);
        return byteToChar == null ? byteOffset : byteToChar[byteOffset];
    }

    /**
     * The byte offset of a {@code char} offset.
     *
     * @param charOffset an offset in {@code char}s
     * @return the offset in bytes of modified UTF-8
     * @throws IndexOutOfBoundsException unless {@code 0 <= charOffset <= text().length()}
     */
    public int byteOffset(int charOffset) {
        Objects.checkIndex(charOffset, text.length() + 1);
        return charToByte == null ? charOffset : charToByte[charOffset];
    }

    /**
     * The text of a byte range.
     *
     * @param byteStart the range's byte offset
     * @param byteSize the range's length in bytes
     * @return the {@code char}s of those bytes
     * @throws IndexOutOfBoundsException when the range does not lie inside the text
     */
    public String textOfBytes(int byteStart, int byteSize) {
        Objects.checkFromIndexSize(byteStart, byteSize, byteLength);
        return text.substring(charOffset(byteStart), charOffset(byteStart + byteSize));
    }

    /** Whether the byte range lies inside the text. */
    boolean containsBytes(int byteStart, int byteSize) {
        return byteStart >= 0 && byteSize >= 0 && byteStart <= byteLength - byteSize;
    }

    @Override
    public String toString() {
        return "SourceText[" + text.length() + " chars, " + byteLength + " bytes]";
    }
}
