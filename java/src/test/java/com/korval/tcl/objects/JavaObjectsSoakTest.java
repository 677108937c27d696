package com.korval.tcl.objects;

import static com.korval.tcl.interpreter.ResidentMemory.soak;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import org.junit.jupiter.api.Test;

/** Scripts that make and drop Java objects for ever run in flat memory. */
class JavaObjectsSoakTest {

    @Test
    void newAndDeleteCycles() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions()
                .javaObjects(new JavaAccess().allow("java.util")))) {
            tcl.evalOrThrow("proc cycle {n} {\n"
                    + "  for {set i 0} {$i < $n} {incr i} {\n"
                    + "    set l [java new java.util.ArrayList]\n"
                    + "    java call $l add $i\n"
                    + "    java delete $l\n"
                    + "  }\n"
                    + "  java info handles\n"
                    + "}");
            soak("java new / delete", 100_000, 1_000_000, 10, times ->
                    assertEquals("0", tcl.evalOrThrow("cycle " + times).result()));
        }
    }
}
