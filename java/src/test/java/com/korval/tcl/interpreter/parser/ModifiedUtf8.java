package com.korval.tcl.interpreter.parser;

import java.io.ByteArrayOutputStream;

/** The JVM's modified UTF-8, written out independently of the parser's offset map. */
final class ModifiedUtf8 {
    private ModifiedUtf8() {}

    static byte[] encode(String s) {
        ByteArrayOutputStream out = new ByteArrayOutputStream(s.length() + 16);
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c >= 1 && c <= 0x7f) {
                out.write(c);
            } else if (c <= 0x7ff) {
                out.write(0xc0 | (c >> 6));
                out.write(0x80 | (c & 0x3f));
            } else {
                out.write(0xe0 | (c >> 12));
                out.write(0x80 | ((c >> 6) & 0x3f));
                out.write(0x80 | (c & 0x3f));
            }
        }
        return out.toByteArray();
    }

    static String decode(byte[] b, int start, int size) {
        StringBuilder sb = new StringBuilder(size);
        int i = start;
        int end = start + size;
        while (i < end) {
            int x = b[i] & 0xff;
            if (x < 0x80) {
                sb.append((char) x);
                i += 1;
            } else if ((x & 0xe0) == 0xc0) {
                sb.append((char) (((x & 0x1f) << 6) | (b[i + 1] & 0x3f)));
                i += 2;
            } else {
                sb.append((char) (((x & 0x0f) << 12) | ((b[i + 1] & 0x3f) << 6) | (b[i + 2] & 0x3f)));
                i += 3;
            }
        }
        return sb.toString();
    }
}
