import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclExitException;

/** Ten lines of Tcl from Java: run with  java -cp build/mirn-tcl-bridge.jar examples/java/QuickStart.java */
public class QuickStart {
    public static void main(String[] args) {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.setVar("name", "world");
            TclResult r = tcl.eval("proc greet {who} { return \"hello, $who\" }; greet $name");
            System.out.println(r.result());                          // hello, world
            System.out.println(tcl.evalOrThrow("expr {6 * 7}").result());   // 42
            try {
                tcl.evalOrThrow("error {no such thing}");
            } catch (TclException e) {          // an error; a script's exit is no TclException
                System.out.println("error: " + e.getMessage() + " (line " + e.tclResult().errorLine() + ")");
            }
            try {
                tcl.eval("if {1} {exit 3}; error {not reached}");
            } catch (TclExitException e) {
                System.out.println("exit " + e.status());                         // exit 3
            }
        }
    }
}
