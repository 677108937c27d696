package com.korval.tcl.isolation;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.nio.BufferUnderflowException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;

/**
 * The frames that the host and a worker exchange over the worker's standard input and output
 * (the worker's {@code src/worker/protocol.h} describes the same): a frame is a {@code u32}
 * length counting what follows, a {@code u8} type and its payload; integers are big-endian,
 * texts a {@code u32} byte count and that many bytes of standard UTF-8.
 */
final class Wire {
    /** The longest frame either side accepts; a longer one is a breach of the protocol. */
    static final int MAX_FRAME = 64 << 20;

    /** The most words a CALL carries, the command's name among them (the worker's bound too). */
    static final int MAX_CALL_WORDS = 1 << 20;

    /** The protocol's version, as the worker's READY gives it. */
    static final int VERSION = 1;

    // Host to worker.
    /** {@code str script, i64 commandLimit, i32 resultLimit, i64 outputLimit} (-1: none). */
    static final int EVAL = 1;
    /** {@code u8 ok, str result, str errorCode}: the answer to a CALL. */
    static final int ANSWER = 2;
    /** No payload: stops the evaluation in progress. */
    static final int CANCEL = 3;
    /** {@code str name}: a command of the sandbox that calls the host. */
    static final int GRANT = 4;
    /** {@code str zone}: the time zone of the sandbox's clock, as Tcl names it. */
    static final int ZONE = 5;
    /** {@code u8 stream}: the sandbox gets that standard channel (1 stdout, 2 stderr). */
    static final int CHANNEL = 6;

    // Worker to host.
    /** {@code u32 version, u8 wallsComplete, str tclPatchLevel}. */
    static final int READY = 64;
    /** {@code u8 stop, i32 code, str result, u32 n, n x (str key, str value)}. */
    static final int RESULT = 65;
    /** {@code u32 n, n x str word}: a granted command called. */
    static final int CALL = 66;
    /** {@code u8 stream, str text}. */
    static final int OUTPUT = 67;
    /** {@code str message}: Tcl's panic, after which the worker aborts. */
    static final int PANIC = 68;

    /** The two standard channels of OUTPUT and CHANNEL. */
    static final int STDOUT = 1;
    static final int STDERR = 2;

    private Wire() {}

    /** A breach of the protocol by the other side. */
    static final class BreachException extends IOException {
        private static final long serialVersionUID = 1L;

        BreachException(String message) {
            super(message);
        }
    }

    /** A frame being put together; {@link #bytes()} gives it whole, its length first. */
    static final class Out {
        private final ByteArrayOutputStream bytes = new ByteArrayOutputStream(64);

        Out(int type) {
            i32(0);
            u8(type);
        }

        Out u8(int value) {
            bytes.write(value);
            return this;
        }

        Out i32(int value) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.write(value >>> shift);
            }
            return this;
        }

        Out i64(long value) {
            i32((int) (value >>> 32));
            return i32((int) value);
        }

        /**
         * A text as standard UTF-8; a lone surrogate, which UTF-8 cannot hold, becomes
         * {@code ?}.
         */
        Out str(String text) {
            byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
            i32(utf8.length);
            bytes.write(utf8, 0, utf8.length);
            return this;
        }

        /**
         * The frame.
         *
         * @throws IllegalArgumentException when it is longer than the protocol allows
         */
        byte[] bytes() {
            byte[] frame = bytes.toByteArray();
            int length = frame.length - 4;
            if (length > MAX_FRAME) {
                throw new IllegalArgumentException("too long for the sandbox: " + length
                        + " bytes in one message, at most " + MAX_FRAME);
            }
            ByteBuffer.wrap(frame).putInt(0, length);
            return frame;
        }
    }

    /** A frame read: its type and payload, read in order by the getters. */
    static final class In {
        final int type;
        private final ByteBuffer payload;

        In(int type, ByteBuffer payload) {
            this.type = type;
            this.payload = payload;
        }

        int u8() throws BreachException {
            try {
                return payload.get() & 0xff;
            } catch (BufferUnderflowException e) {
                throw shortFrame();
            }
        }

        int i32() throws BreachException {
            try {
                return payload.getInt();
            } catch (BufferUnderflowException e) {
                throw shortFrame();
            }
        }

        /** A count: an unsigned 32-bit number that the rest of the frame can hold. */
        int count(int bytesEach) throws BreachException {
            int n = i32();
            if (n < 0 || (long) n * bytesEach > payload.remaining()) {
                throw new BreachException("frame " + type + " counts " + Integer.toUnsignedString(n)
                        + " items in " + payload.remaining() + " bytes");
            }
            return n;
        }

        /** A text; bytes that are no UTF-8 become U+FFFD. */
        String str() throws BreachException {
            int n = count(1);
            String text = new String(payload.array(), payload.arrayOffset() + payload.position(), n,
                    StandardCharsets.UTF_8);
            payload.position(payload.position() + n);
            return text;
        }

        /** How many bytes of the payload are still to be read. */
        int remaining() {
            return payload.remaining();
        }

        /** Checks that the payload was read to its end. */
        void end() throws BreachException {
            if (payload.hasRemaining()) {
                throw new BreachException("frame " + type + " has " + payload.remaining() + " bytes too many");
            }
        }

        private BreachException shortFrame() {
            return new BreachException("frame " + type + " ends early");
        }
    }

    /**
     * Reads one frame.
     *
     * @param in the other side's output
     * @return the frame
     * @throws EOFException when the stream ends, also inside a frame
     * @throws BreachException when the frame is longer than the protocol allows, or empty
     * @throws IOException when reading fails
     */
    static In read(DataInputStream in) throws IOException {
        int length = in.readInt();
        if (length < 1 || length > MAX_FRAME) {
            throw new BreachException("a frame of " + Integer.toUnsignedString(length) + " bytes");
        }
        int type = in.readUnsignedByte();
        byte[] payload = new byte[length - 1];
        in.readFully(payload);
        return new In(type, ByteBuffer.wrap(payload));
    }
}
