package com.korval.tcl.bench;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;

/**
 * Parsing the whole of tcllib: {@link NativeTclParser#parseScript(String, boolean)} (the native
 * parseScript0, every token made into a Java object) against {@code Tcl_ParseCommand} over the
 * same bytes, walking every token. The ratio is throughput, bridge over C.
 */
final class ParsePair extends Pair {
    static final Path TCLLIB = Path.of(System.getProperty("korval.bench.tcllib",
            "/usr/share/tcltk/tcllib1.21"));

    private final String[] texts;
    private final NativeTclParser parser = new NativeTclParser();
    private final long bytes;
    private long bridgeCommands;
    private long bridgeTokens;

    ParsePair() {
        super("parse tcllib", new Metric("per pass", "ms", Kind.THROUGHPUT, 0.5));
        try (Stream<Path> files = Files.walk(TCLLIB)) {
            List<Path> paths = files.filter(p -> p.toString().endsWith(".tcl")).sorted().toList();
            texts = new String[paths.size()];
            for (int i = 0; i < texts.length; i++) {
                texts[i] = new String(Files.readAllBytes(paths.get(i)), StandardCharsets.UTF_8);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        long b = 0;
        for (String t : texts) {
            b += t.getBytes(StandardCharsets.UTF_8).length;
        }
        bytes = b;
        CBench.setParseInput0(texts);
    }

    @Override
    int warmups() {
        return 10;
    }

    @Override
    int repetitions() {
        return 11;
    }

    @Override
    double[] bridge() {
        long counts = 0;
        long t0 = System.nanoTime();
        for (String text : texts) {
            counts += parseOne(text);
        }
        long elapsed = System.nanoTime() - t0;
        bridgeCommands = counts >>> 32;
        bridgeTokens = counts & 0xFFFFFFFFL;
        return new double[] {elapsed / 1e6};
    }

    /** Parses one text; commands in the high half, tokens in the low half. A method of its own,
     * called per file, so that the JIT compiles it early. */
    private long parseOne(String text) {
        long commands = 0;
        long tokens = 0;
        for (ParsedCommand command : parser.parseScript(text, false).commands()) {
            commands++;
            tokens += command.tokens().size();
        }
        return (commands << 32) + tokens;
    }

    @Override
    double[] c() {
        long[] counts = new long[2];
        long elapsed = CBench.timeParseAll0(counts);
        if (bridgeCommands != 0 && (counts[0] != bridgeCommands || counts[1] != bridgeTokens)) {
            throw new IllegalStateException("the sides parsed differently: bridge " + bridgeCommands
                    + " commands, " + bridgeTokens + " tokens; C " + counts[0] + ", " + counts[1]);
        }
        return new double[] {elapsed / 1e6};
    }

    @Override
    public void close() {
        System.err.printf("  tcllib: %d files, %.1f MB, %d commands, %d tokens%n", texts.length,
                bytes / 1e6, bridgeCommands, bridgeTokens);
        parser.close();
    }
}
