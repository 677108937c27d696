package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.time.Duration;
import org.junit.jupiter.api.Test;

/** A pool member is reset between requests, and replaced after an exit. */
class TclPoolTest {
    @Test
    void requestsSeeNothingOfTheOnesBefore() {
        TclPool pool = new TclPool(Duration.ofSeconds(2));
        pool.eval("set g 1; proc p {} {}; namespace eval n {}; after 100000 {}; set c [chan create write {apply {{args} {}}}]");
        assertEquals("0 0 0 0", pool.eval("list [info exists ::g] [llength [info procs ::p]]"
                + " [namespace exists ::n] [llength [after info]]").result());
        assertThrows(TclLimitException.class, () -> pool.eval("while 1 {}"));
        assertEquals("2", pool.eval("expr {1 + 1}").result());
        pool.close();
    }

    @Test
    void anExitGetsTheThreadAFreshInterpreter() {
        TclPool pool = new TclPool(new InterpreterOptions().allowExit(false), Duration.ofSeconds(2), 3);
        assertThrows(TclExitException.class, () -> pool.eval("exit 3"));
        assertEquals("ok", pool.eval("set x ok").result());
        pool.close();
    }
}
