package consumer;

import com.korval.tcl.interpreter.NativeTclWrapper;

/** Runs one script through the bridge that the build resolved, and names the bridge's version. */
public final class Consumer {
    private Consumer() {}

    public static void main(String[] args) {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            System.out.println(tcl.eval("join [lmap w {a b c} {string toupper $w}] -").result());
        }
        System.out.println("bridge " + NativeTclWrapper.class.getPackage().getImplementationVersion());
    }
}
