package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * {@code info nameofexecutable} for an application: empty unless it names a program, which
 * Tcl then keeps for the whole process. One test, in a JVM of its own, since the name cannot be
 * taken back.
 */
class NameOfExecutableTest {

    @Test
    void isEmptyUntilAnInterpreterIsMadeWithOneAndThenTheProcesss() {
        try (NativeTclWrapper plain = new NativeTclWrapper()) {
            assertEquals("", plain.evalOrThrow("info nameofexecutable").result());
            Path program = Path.of("bin", "my tcl");
            try (NativeTclWrapper named = new NativeTclWrapper(new InterpreterOptions().nameOfExecutable(program))) {
                String expected = program.toAbsolutePath().toString();
                assertEquals(expected, named.evalOrThrow("info nameofexecutable").result());
                assertEquals(expected, plain.evalOrThrow("info nameofexecutable").result(),
                        "every interpreter of the process");
                assertEquals(expected, named.evalOrThrow("interp eval [interp create] info nameofexecutable")
                        .result(), "children too");
            }
        }
    }
}
