package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Parses every Tcl file of the installed tcllib and checks the shape of the results (see
 * {@link ParseInvariants}): commands tile each script, tokens nest inside their commands and
 * parents, component counts agree with the trees, and char offsets give the same text as byte
 * offsets.
 */
class TcllibCrossCheckTest {

    @Test
    void everyTcllibFileParsesIntoConsistentCommandsAndTokens() throws IOException {
        List<Path> files = Tcllib.files();
        assertTrue(files.size() > 500, "only " + files.size() + " files");

        long started = System.nanoTime();
        int incomplete = 0;
        ParseInvariants invariants;
        try (NativeTclParser parser = new NativeTclParser()) {
            invariants = new ParseInvariants(parser, true);
            for (Path file : files) {
                String text = Tcllib.read(file);
                ParsedScript parsed = parser.parseScript(text);
                try {
                    invariants.checkScript(parsed, ModifiedUtf8.encode(text));
                } catch (AssertionError e) {
                    fail(file + ": " + e.getMessage(), e);
                }
                if (!parsed.isComplete()) {
                    incomplete++;
                }
            }
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        System.out.printf("tcllib: %d files (%d stopped at a syntax error), %d bodies, %d commands,"
                + " %d tokens, %.2f s%n", files.size(), incomplete, invariants.bodies,
                invariants.commands, invariants.tokens, seconds);
        assertTrue(invariants.tokens > 500_000, "only " + invariants.tokens + " tokens checked");
        assertTrue(incomplete < files.size() / 20, incomplete + " files did not parse whole");
    }
}
