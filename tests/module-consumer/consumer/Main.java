package consumer;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineManager;

/**
 * Evaluates a script, splits a list, evaluates through the script engine that the module
 * provides (and prints its version), and names the module that the bridge's classes are in.
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper(); NativeTclParser parser = new NativeTclParser()) {
            System.out.println(tcl.eval("join [lmap w {a b c} {string toupper $w}] -").result());
            System.out.println(parser.splitList("x {y z}"));
        }
        ScriptEngine engine = new ScriptEngineManager().getEngineByName("tcl");
        System.out.println(engine.eval("expr {6 * 7}"));
        System.out.println(engine.getFactory().getEngineVersion());
        ((AutoCloseable) engine).close();
        Module bridge = NativeTclWrapper.class.getModule();
        System.out.println(bridge.getName() + " " + bridge.getDescriptor().rawVersion().orElse("(no version)"));
    }
}
