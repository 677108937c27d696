package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;

/**
 * The child JVM of {@link HostileOverLimitTest}: hands Tcl one text beyond the 2147483647 bytes a
 * Tcl value may hold, in the way its argument names, and prints what came back and whether the
 * interpreter still works afterwards.
 */
public final class HostileOverLimitChild {
    private HostileOverLimitChild() {}

    /** 1.1 billion characters, 1.1 GB in the heap, 2.2 billion bytes of modified UTF-8. */
    private static String overLimit() {
        return "\u00e9".repeat(1_100_000_000);
    }

    public static void main(String[] args) {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            try {
                System.out.println("RESULT " + run(args[0], tcl));
            } catch (RuntimeException e) {
                System.out.println("RESULT " + e);
            }
            System.out.println("AFTER " + tcl.evalOrThrow("expr {6 * 7}").result());
        }
    }

    private static String run(String way, NativeTclWrapper tcl) {
        switch (way) {
        case "setVar":
            tcl.setVar("v", overLimit());
            return "set " + tcl.eval("string length $v").result();
        case "eval":
            return tcl.eval("string length {" + overLimit() + "}").result();
        case "answer": {
            String big = overLimit();
            tcl.registerCommand("big", w -> big);
            TclResult r = tcl.eval("string length [big]");
            return r.code() + " " + r.result();
        }
        case "mergeElement":
            return Integer.toString(NativeTclParser.mergeList("x", overLimit()).length());
        case "mergeTotal": {
            String a = "a".repeat(1_100_000_000);
            return Integer.toString(NativeTclParser.mergeList(a, a).length());
        }
        case "mergeWhole":
            return Integer.toString(NativeTclParser.mergeList("a".repeat(1_100_000_000), "b c").length());
        case "grow":
            return tcl.eval("set s [string repeat a 1100000000]; append s $s; string length $s").result();
        default:
            throw new IllegalArgumentException(way);
        }
    }
}
