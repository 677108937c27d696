package com.korval.tcl.script;

import java.io.Reader;
import javax.script.AbstractScriptEngine;
import javax.script.Bindings;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptException;
import javax.script.SimpleBindings;

/**
 * The engine that {@link TclScriptEngineFactory#getScriptEngine()} gives when a Tcl engine
 * cannot start (the native library does not load, say): a script engine manager hands it out
 * instead of a silent null, and each evaluation and call throws a {@link ScriptException} whose
 * cause is the reason. Bindings and the context work as for any engine; closing does nothing.
 */
final class UnstartedEngine extends AbstractScriptEngine implements Invocable, AutoCloseable {
    private final ScriptEngineFactory factory;
    private final Throwable reason;

    UnstartedEngine(ScriptEngineFactory factory, Throwable reason) {
        this.factory = factory;
        this.reason = reason;
    }

    private ScriptException failure() {
        ScriptException e = new ScriptException("the Tcl engine could not start: " + reason);
        e.initCause(reason);
        return e;
    }

    @Override
    public Object eval(String script, ScriptContext context) throws ScriptException {
        throw failure();
    }

    @Override
    public Object eval(Reader reader, ScriptContext context) throws ScriptException {
        throw failure();
    }

    @Override
    public Object invokeMethod(Object thiz, String name, Object... args) throws ScriptException {
        throw failure();
    }

    @Override
    public Object invokeFunction(String name, Object... args) throws ScriptException {
        throw failure();
    }

    /** Throws: there is no interpreter whose commands could implement it. */
    @Override
    public <T> T getInterface(Class<T> type) {
        throw new IllegalStateException("the Tcl engine could not start: " + reason, reason);
    }

    /** Throws: there is no interpreter whose commands could implement it. */
    @Override
    public <T> T getInterface(Object thiz, Class<T> type) {
        return getInterface(type);
    }

    @Override
    public Bindings createBindings() {
        return new SimpleBindings();
    }

    @Override
    public ScriptEngineFactory getFactory() {
        return factory;
    }

    @Override
    public void close() {}
}
