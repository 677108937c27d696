package com.korval.tcl.interpreter.parser;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Objects;

/**
 * A text handed to the parser, with the map between the byte offsets Tcl reports and
 * {@code char} offsets into the Java string.
 *
 * <p>Text reaches Tcl in the JVM's modified UTF-8: U+0000 takes 2 bytes, other characters up
 * to U+007F one, up to U+07FF two, the rest three; a supplementary character is a surrogate
 * pair and takes two 3-byte sequences. The map is computed once, in one pass over the text.
 * For text of ASCII characters other than U+0000 the two kinds of offset are equal and no
 * table is kept; otherwise the map holds only the characters that take more than one byte,
 * and a lookup is a binary search among them, so that text with a few such characters in a
 * long script costs little more than plain ASCII.
 *
 * <p>Immutable, so any thread may use it.
 */
public final class SourceText {
    private static final int[] NONE = new int[0];

    private final String text;
    private final int byteLength;
    /** The char index of each character that takes more than one byte, in order. */
    private final int[] wideChars;
    /** The byte offset of each of those characters. */
    private final int[] wideBytes;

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
        if (text.indexOf('\0') < 0) {
            byte[] ascii = text.getBytes(StandardCharsets.UTF_8);
            if (ascii.length == n && text.equals(new String(ascii, StandardCharsets.ISO_8859_1))) {
                byteLength = n;
                wideChars = NONE;
                wideBytes = NONE;
                return;
            }
        }
        // One pass: the chars and byte offsets of the wide characters, in arrays that grow.
        int[] chars = new int[16];
        int[] starts = new int[16];
        int wide = 0;
        long b = 0;
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c != 0 && c < 0x80) {
                b++;
                continue;
            }
            if (wide == chars.length) {
                chars = Arrays.copyOf(chars, wide * 2);
                starts = Arrays.copyOf(starts, wide * 2);
            }
            chars[wide] = i;
            starts[wide] = (int) b;
            wide++;
            b += encodedSize(c);
        }
        if (b > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("text too long for the parser: " + b + " bytes");
        }
        byteLength = (int) b;
        wideChars = Arrays.copyOf(chars, wide);
        wideBytes = Arrays.copyOf(starts, wide);
    }

    /** The number of bytes the char takes in modified UTF-8. */
    static int encodedSize(char c) {
        if (c != 0 && c < 0x80) {
            return 1;
        }
        return c < 0x800 ? 2 : 3;
    }

    /**
     * The index of the last of the given ascending offsets that is at most the key, or -1 when
     * none is.
     */
    private static int lastAtMost(int[] offsets, int key) {
        int low = 0;
        int high = offsets.length - 1;
        while (low <= high) {
            int mid = (low + high) >>> 1;
            if (offsets[mid] <= key) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        return high;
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
        int k = lastAtMost(wideBytes, byteOffset);
        if (k < 0) {
            return byteOffset;
        }
        int start = wideBytes[k];
        int size = encodedSize(text.charAt(wideChars[k]));
        if (byteOffset < start + size) {
            return wideChars[k];
        }
        // Past the wide character, every char up to the next one is a single byte.
        return wideChars[k] + 1 + (byteOffset - start - size);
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
        int k = lastAtMost(wideChars, charOffset);
        if (k < 0) {
            return charOffset;
        }
        int start = wideBytes[k];
        if (charOffset == wideChars[k]) {
            return start;
        }
        return start + encodedSize(text.charAt(wideChars[k])) + (charOffset - wideChars[k] - 1);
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
