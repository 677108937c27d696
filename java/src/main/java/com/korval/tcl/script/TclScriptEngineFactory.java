package com.korval.tcl.script;

import com.korval.tcl.interpreter.TclThread;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.module.ModuleDescriptor;
import java.util.List;
import java.util.stream.Collectors;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;

/**
 * The {@code javax.script} factory of Tcl engines, found by {@link javax.script.ScriptEngineManager}
 * under the names {@code tcl} and {@code Tcl}, the extension {@code tcl} and the MIME type
 * {@code text/x-tcl}. Each {@link #getScriptEngine()} makes a {@link TclScriptEngine} with an
 * interpreter of its own, which runs full Tcl: for scripts you do not trust, the engine
 * {@code tcl-sandboxed} ({@link SandboxedTclScriptEngineFactory}).
 *
 * <p>Public with a public no-argument constructor, as {@link java.util.ServiceLoader} needs for
 * both the class path ({@code META-INF/services}) and a module's {@code provides}. Any thread
 * may use the factory, several at once.
 */
public final class TclScriptEngineFactory implements ScriptEngineFactory {
    /** {@link #getParameter(String) THREADING}: any thread may use an engine, scripts run in turn. */
    static final String THREADING = "MULTITHREADED";

    private static final List<String> NAMES = List.of("tcl", "Tcl");

    /** Tcl's patch level, asked of an interpreter once per process. */
    private static volatile String languageVersion;

    /** The factory; cheap: nothing starts until an engine is asked for. */
    public TclScriptEngineFactory() {}

    @Override
    public String getEngineName() {
        return "mirn-tcl-bridge";
    }

    /**
     * The jar's version: from its manifest on the class path, the module's version on the module
     * path; "unknown" when the classes come from neither.
     */
    @Override
    public String getEngineVersion() {
        // The jar's manifest on the class path; on the module path the module's own version
        // (a named module's packages do not read the manifest).
        String version = TclScriptEngineFactory.class.getPackage().getImplementationVersion();
        if (version == null) {
            ModuleDescriptor descriptor = TclScriptEngineFactory.class.getModule().getDescriptor();
            version = descriptor == null ? null : descriptor.rawVersion().orElse(null);
        }
        return version == null ? "unknown" : version;
    }

    @Override
    public List<String> getExtensions() {
        return List.of("tcl");
    }

    @Override
    public List<String> getMimeTypes() {
        return List.of("text/x-tcl");
    }

    @Override
    public List<String> getNames() {
        return NAMES;
    }

    @Override
    public String getLanguageName() {
        return "Tcl";
    }

    /**
     * Tcl's {@code info patchlevel}, for example {@code 8.6.13}. The first call in a process asks
     * an interpreter on a thread of its own, which then ends.
     */
    @Override
    public String getLanguageVersion() {
        String version = languageVersion;
        if (version == null) {
            try (TclThread t = TclThread.start()) {
                version = t.eval("info patchlevel").join().result();
            }
            languageVersion = version;
        }
        return version;
    }

    /**
     * The values of {@link ScriptEngine#ENGINE}, {@link ScriptEngine#ENGINE_VERSION},
     * {@link ScriptEngine#NAME} ({@code tcl}), {@link ScriptEngine#LANGUAGE},
     * {@link ScriptEngine#LANGUAGE_VERSION} and {@code THREADING}, which is
     * {@code MULTITHREADED}: an engine may be used from any number of threads at once; their
     * scripts run one at a time on the engine's own thread, in one interpreter, so what one
     * script defines the others see. Null for other keys.
     */
    @Override
    public Object getParameter(String key) {
        switch (key) {
            case ScriptEngine.ENGINE:
                return getEngineName();
            case ScriptEngine.ENGINE_VERSION:
                return getEngineVersion();
            case ScriptEngine.NAME:
                return NAMES.get(0);
            case ScriptEngine.LANGUAGE:
                return getLanguageName();
            case ScriptEngine.LANGUAGE_VERSION:
                return getLanguageVersion();
            case "THREADING":
                return THREADING;
            default:
                return null;
        }
    }

    /** {@code $obj m $arg1 $arg2}: a call of a Tcl object's method (TclOO and the like). */
    @Override
    public String getMethodCallSyntax(String obj, String m, String... args) {
        StringBuilder b = new StringBuilder("$").append(obj).append(' ').append(m);
        for (String a : args) {
            b.append(" $").append(a);
        }
        return b.toString();
    }

    /** {@code puts} of the text, quoted so that it is printed as it is. */
    @Override
    public String getOutputStatement(String toDisplay) {
        return "puts " + NativeTclParser.mergeList(toDisplay);
    }

    /** The statements, one per line. */
    @Override
    public String getProgram(String... statements) {
        return List.of(statements).stream().collect(Collectors.joining("\n", "", "\n"));
    }

    /**
     * A new engine. When a Tcl engine cannot start (the native library does not load, say), the
     * reason is logged through {@link System.Logger} (level {@code ERROR}, logger named after this
     * class) and the engine returned throws a {@link javax.script.ScriptException} with that
     * reason as its cause on each evaluation and call, so that a script engine manager does not
     * answer a silent null.
     *
     * @return the engine
     */
    @Override
    public ScriptEngine getScriptEngine() {
        try {
            return new TclScriptEngine(this);
        } catch (RuntimeException | LinkageError e) {
            System.getLogger(TclScriptEngineFactory.class.getName()).log(System.Logger.Level.ERROR,
                    "the Tcl script engine cannot start: " + e, e);
            return new UnstartedEngine(this, e);
        }
    }
}
