package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.lang.System.Logger.Level;
import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class LineOutputTest extends WithInterpreter {
    private final List<String> lines = new ArrayList<>();

    /** Pieces as a channel may hand them over, and the lines they make once flushed. */
    static Stream<Arguments> pieces() {
        return Stream.of(
                Arguments.of(List.of("hello", "\n"), List.of("hello")),
                Arguments.of(List.of("a\nb", "c\n", "d"), List.of("a", "bc", "d")),
                Arguments.of(List.of("\n", "\n"), List.of("", "")),
                Arguments.of(List.of("one\r\n", "two\r", "\n"), List.of("one", "two")),
                Arguments.of(List.of("cr\ralone\n"), List.of("cr\ralone")),
                Arguments.of(List.of("", "x", "", "y"), List.of("xy")),
                Arguments.of(List.of("a\n\nb\n"), List.of("a", "", "b")));
    }

    @ParameterizedTest
    @MethodSource("pieces")
    void piecesBecomeLines(List<String> in, List<String> expected) {
        LineOutput out = new LineOutput(lines::add);
        in.forEach(out);
        out.flush();
        assertEquals(expected, lines);
        out.flush();
        assertEquals(expected, lines, "a second flush delivers nothing");
    }

    @Test
    void standardOutputByLinesWithTheLastPartialLineAtClose() {
        tcl.redirectStandardOutput(new LineOutput(lines::add));
        tcl.evalOrThrow("puts hello; puts -nonewline par; puts tial; puts [string repeat x 10000];"
                + " puts -nonewline tail");
        assertEquals(List.of("hello", "partial", "x".repeat(10000)), lines);
        tcl.evalOrThrow("close stdout");
        assertEquals(List.of("hello", "partial", "x".repeat(10000), "tail"), lines);
    }

    @Test
    void namedChannelDeliversItsLastLineWhenTheInterpreterCloses() {
        tcl.openOutputChannel("log", new LineOutput(lines::add));
        tcl.evalOrThrow("fconfigure log -translation crlf; puts log first; puts -nonewline log last");
        assertEquals(List.of("first"), lines);
        tcl.close();
        assertEquals(List.of("first", "last"), lines);
        tcl = new NativeTclWrapper();
    }

    @Test
    void aThrowingConsumerLosesOnlyItsOwnLine() {
        LineOutput out = new LineOutput(line -> {
            if (line.equals("bad")) {
                throw new IllegalStateException("refused");
            }
            lines.add(line);
        });
        assertThrows(IllegalStateException.class, () -> out.accept("ok\nbad\nafter\nhalf"));
        out.accept("-done\n");
        assertEquals(List.of("ok", "after", "half-done"), lines);
        // The same, the rest delivered by a flush.
        assertThrows(IllegalStateException.class, () -> out.accept("bad\nrest\ntail"));
        out.flush();
        assertEquals(List.of("ok", "after", "half-done", "rest", "tail"), lines);
    }

    @Test
    void loggerGetsOneRecordPerLineStdoutAtInfoStderrAtWarning() {
        Logger jul = Logger.getLogger("tcl.line-output-test");
        jul.setUseParentHandlers(false);
        List<LogRecord> records = new ArrayList<>();
        Handler handler = new Handler() {
            @Override
            public void publish(LogRecord r) {
                records.add(r);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        jul.addHandler(handler);
        try {
            LoggerOutput.redirectStandardChannels(tcl, System.getLogger("tcl.line-output-test"));
            tcl.evalOrThrow("puts started; puts stderr {disk {0} almost full}; puts -nonewline a;"
                    + " puts b; puts {}");
            List<String> got = new ArrayList<>();
            for (LogRecord r : records) {
                got.add(r.getLevel() + " " + r.getMessage());
            }
            assertEquals(List.of("INFO started", "WARNING disk {0} almost full", "INFO ab", "INFO "),
                    got);
        } finally {
            jul.removeHandler(handler);
        }
    }

    @Test
    void loggerLinesAtAGivenLevel() {
        List<String> got = new ArrayList<>();
        System.Logger logger = new System.Logger() {
            @Override
            public String getName() {
                return "capture";
            }

            @Override
            public boolean isLoggable(Level level) {
                return true;
            }

            @Override
            public void log(Level level, java.util.ResourceBundle bundle, String msg, Throwable t) {
                got.add(level + " " + msg);
            }

            @Override
            public void log(Level level, java.util.ResourceBundle bundle, String format,
                    Object... params) {
                got.add(level + " " + format + " " + (params == null ? "-" : params.length));
            }
        };
        tcl.openOutputChannel("audit", LoggerOutput.lines(logger, Level.DEBUG));
        tcl.evalOrThrow("puts audit {x {1} y}; puts -nonewline audit z; close audit");
        assertEquals(List.of("DEBUG x {1} y -", "DEBUG z -"), got);
    }
}
