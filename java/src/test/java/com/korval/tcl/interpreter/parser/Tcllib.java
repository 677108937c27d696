package com.korval.tcl.interpreter.parser;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/** The installed tcllib: a large body of real Tcl code for the parser tests. */
final class Tcllib {
    static final Path FOLDER = Path.of("/usr/share/tcltk/tcllib1.21");

    private Tcllib() {}

    /** Every .tcl file, sorted by path, so that a seed picks the same files on every machine. */
    static List<Path> files() throws IOException {
        assertTrue(Files.isDirectory(FOLDER), FOLDER + " is missing: scripts/test installs Debian's tcllib");
        try (Stream<Path> walk = Files.walk(FOLDER)) {
            return walk.filter(p -> p.toString().endsWith(".tcl")).sorted().collect(Collectors.toList());
        }
    }

    /** A file's text, decoded as UTF-8 with malformed bytes replaced. */
    static String read(Path file) throws IOException {
        return StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPLACE)
                .onUnmappableCharacter(CodingErrorAction.REPLACE)
                .decode(ByteBuffer.wrap(Files.readAllBytes(file))).toString();
    }
}
