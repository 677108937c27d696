package com.korval.tcl.interpreter;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/** Base of tests that each use a fresh bare interpreter, closed after the test. */
abstract class WithInterpreter {
    protected NativeTclWrapper tcl;

    @BeforeEach
    void createInterpreter() {
        tcl = new NativeTclWrapper();
    }

    @AfterEach
    void closeInterpreter() {
        tcl.close();
    }
}
