/**
 * The Tcl 8.6 interpreter for Java, through JNI: interpreters driven from Java, Tcl's own
 * parser, Java objects for scripts behind an allow-list, a sandbox for scripts from strangers
 * in a worker process of its own, and {@code javax.script} engines (names {@code tcl} and
 * {@code Tcl}: full Tcl; {@code tcl-sandboxed}: scripts in that sandbox).
 *
 * <p>The exported packages are the API. {@code com.korval.tcl.internal} (the loader of the
 * native library) is not exported, nor is {@code com.korval.tcl.shell}: the shell is a program,
 * run as {@code java -m com.korval.tcl} (its main class is the module's) or {@code java -jar}.
 *
 * <p>The module loads its native library with {@link System#load}: on the module path, a JVM
 * of JDK 24 or later warns about it unless it runs with
 * {@code --enable-native-access=com.korval.tcl}. The library is a resource of the module,
 * under {@code native/<os>-<arch>/}, a folder that is no package and so needs no {@code opens}.
 */
module com.korval.tcl {
    requires transitive java.scripting;
    // The shell silences the isolated sandbox's log of a worker's death, which it reports itself.
    requires java.logging;

    exports com.korval.tcl.interpreter;
    exports com.korval.tcl.interpreter.parser;
    exports com.korval.tcl.isolation;
    exports com.korval.tcl.objects;
    exports com.korval.tcl.script;

    provides javax.script.ScriptEngineFactory with com.korval.tcl.script.TclScriptEngineFactory,
            com.korval.tcl.script.SandboxedTclScriptEngineFactory;
}
