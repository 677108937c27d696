package com.korval.tcl.script;

import com.korval.tcl.isolation.IsolationOptions;
import java.util.List;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;

/**
 * The {@code javax.script} factory of sandboxed Tcl engines, found by
 * {@link javax.script.ScriptEngineManager} under the name {@code tcl-sandboxed} (no extension or
 * MIME type: those find the full engine, {@link TclScriptEngineFactory}). Each
 * {@link #getScriptEngine()} makes a {@link SandboxedTclScriptEngine} with the default options,
 * an isolated sandbox of its own.
 *
 * <p>Public with a public no-argument constructor, as {@link java.util.ServiceLoader} needs. Any
 * thread may use the factory, several at once.
 */
public final class SandboxedTclScriptEngineFactory implements ScriptEngineFactory {
    private static final List<String> NAMES = List.of("tcl-sandboxed");

    /** What the two factories have alike: the engine's name, versions and statements. */
    private final TclScriptEngineFactory full = new TclScriptEngineFactory();

    /** The factory; cheap: nothing starts until an engine is asked for. */
    public SandboxedTclScriptEngineFactory() {}

    /**
     * The full engine's name with " sandboxed": a script engine manager keeps one factory per
     * engine name.
     */
    @Override
    public String getEngineName() {
        return full.getEngineName() + " sandboxed";
    }

    /** As {@link TclScriptEngineFactory#getEngineVersion()}. */
    @Override
    public String getEngineVersion() {
        return full.getEngineVersion();
    }

    @Override
    public List<String> getExtensions() {
        return List.of();
    }

    @Override
    public List<String> getMimeTypes() {
        return List.of();
    }

    @Override
    public List<String> getNames() {
        return NAMES;
    }

    @Override
    public String getLanguageName() {
        return full.getLanguageName();
    }

    /** Tcl's {@code info patchlevel}: the worker's Tcl is the library's. */
    @Override
    public String getLanguageVersion() {
        return full.getLanguageVersion();
    }

    /** As {@link TclScriptEngineFactory#getParameter(String)}, with the name {@code tcl-sandboxed}. */
    @Override
    public Object getParameter(String key) {
        return key.equals(ScriptEngine.NAME) ? NAMES.get(0) : full.getParameter(key);
    }

    @Override
    public String getMethodCallSyntax(String obj, String m, String... args) {
        return full.getMethodCallSyntax(obj, m, args);
    }

    @Override
    public String getOutputStatement(String toDisplay) {
        return full.getOutputStatement(toDisplay);
    }

    @Override
    public String getProgram(String... statements) {
        return full.getProgram(statements);
    }

    /**
     * A new engine. When it cannot start (no worker program, a worker that refuses to start),
     * the reason is logged and the engine returned throws it on each use, as
     * {@link TclScriptEngineFactory#getScriptEngine()} does.
     *
     * @return the engine
     */
    @Override
    public ScriptEngine getScriptEngine() {
        try {
            return new SandboxedTclScriptEngine(this, IsolationOptions.defaults());
        } catch (RuntimeException | LinkageError e) {
            System.getLogger(SandboxedTclScriptEngineFactory.class.getName()).log(System.Logger.Level.ERROR,
                    "the sandboxed Tcl script engine cannot start: " + e, e);
            return new UnstartedEngine(this, e);
        }
    }
}
