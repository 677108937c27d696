package consumer;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.parser.NativeTclParser;

/** Evaluates a script, splits a list, and names the module that the bridge's classes are in. */
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        try (NativeTclWrapper tcl = new NativeTclWrapper(); NativeTclParser parser = new NativeTclParser()) {
            System.out.println(tcl.eval("join [lmap w {a b c} {string toupper $w}] -").result());
            System.out.println(parser.splitList("x {y z}"));
        }
        Module bridge = NativeTclWrapper.class.getModule();
        System.out.println(bridge.getName() + " " + bridge.getDescriptor().rawVersion().orElse("(no version)"));
    }
}
