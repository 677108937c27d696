package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Messages that the natives make arrive whole, however long what they name is. */
class NativeExceptionMessageTest extends WithInterpreter {

    @ParameterizedTest
    @ValueSource(ints = {1, 200, 5000})
    void aTakenChannelNameIsNamedWhole(int length) {
        String name = "c".repeat(length);
        tcl.openOutputChannel(name, s -> {});
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> tcl.openOutputChannel(name, s -> {}));
        assertEquals("a channel named \"" + name + "\" is already registered in this interpreter",
                e.getMessage());
    }
}
