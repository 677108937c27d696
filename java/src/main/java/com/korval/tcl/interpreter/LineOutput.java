package com.korval.tcl.interpreter;

import java.util.Objects;
import java.util.function.Consumer;

/**
 * A channel handler that hands on whole lines: give it where a piece handler goes
 * ({@link NativeTclWrapper#redirectStandardOutput(Consumer)},
 * {@link NativeTclWrapper#redirectStandardError(Consumer)},
 * {@link NativeTclWrapper#openOutputChannel(String, Consumer)}) and it calls its line consumer once
 * per line, without the line end, however Tcl cut the text into pieces ({@code puts} writes the
 * text and the newline separately).
 *
 * <pre>{@code
 * tcl.openOutputChannel("log", new LineOutput(line -> System.out.println("log: " + line)));
 * }</pre>
 *
 * <p>A line ends at {@code \n}; a {@code \r} just before it goes too, so a channel configured
 * with {@code -translation crlf} gives the same lines. A text after the last line end (from
 * {@code puts -nonewline}) waits for the rest of its line; it is delivered as a line of its own
 * when the channel closes (a script's {@code close}, the closing of the interpreter or, for a
 * standard channel, the end of the thread's Tcl data), or when {@link #flush()} is called. A
 * script's {@code flush} does not reach it: the channels write through at once and have nothing
 * to flush. A redirection that replaces this handler does not close the channel, so call
 * {@link #flush()} then if a partial line may be waiting.
 *
 * <p>Thread-safe: a channel moved to another Tcl thread calls it from there, and {@link #flush()}
 * may come from any thread. Lines are delivered one at a time, in order, under this object's
 * lock. An exception thrown by the line consumer reaches the channel (which prints it and goes
 * on, see {@link NativeTclWrapper#openOutputChannel(String, Consumer)}); the text after that line
 * is kept for the next one.
 */
public final class LineOutput implements Consumer<String> {
    private final Consumer<String> lines;
    /**
     * The start of a line whose end has not come yet; after a line consumer threw, the rest of
     * that piece, line ends and all, to be split anew before the next piece.
     */
    private final StringBuilder pending = new StringBuilder();
    private boolean pendingHasLineEnds;

    /**
     * A handler that gives each whole line to {@code lines}.
     *
     * @param lines what receives each line, without its line end
     */
    public LineOutput(Consumer<String> lines) {
        this.lines = Objects.requireNonNull(lines, "lines must not be null");
    }

    /** Takes one piece of a channel's text and delivers the lines it completes. */
    @Override
    public synchronized void accept(String piece) {
        if (pendingHasLineEnds) {
            pendingHasLineEnds = false;
            piece = pending.append(piece).toString();
            pending.setLength(0);
        }
        int start = 0;
        int end;
        while ((end = piece.indexOf('\n', start)) >= 0) {
            String line;
            if (pending.length() == 0) {
                line = piece.substring(start, end);
            } else {
                line = pending.append(piece, start, end).toString();
                pending.setLength(0);
            }
            start = end + 1;
            try {
                deliver(line);
            } catch (RuntimeException | Error e) {
                pending.append(piece, start, piece.length());
                pendingHasLineEnds = pending.indexOf("\n") >= 0;
                throw e;
            }
        }
        pending.append(piece, start, piece.length());
    }

    /** Delivers the text after the last line end, if there is any, as a line of its own. */
    public synchronized void flush() {
        if (pendingHasLineEnds) {
            accept("");
        }
        if (pending.length() > 0) {
            String line = pending.toString();
            pending.setLength(0);
            deliver(line);
        }
    }

    /** Called when the channel closes: nothing more will come. */
    void channelClosed() {
        flush();
    }

    private void deliver(String line) {
        int length = line.length();
        lines.accept(length > 0 && line.charAt(length - 1) == '\r' ? line.substring(0, length - 1) : line);
    }
}
