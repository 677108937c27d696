package com.korval.tcl.script;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.script.ErrorLocation.Location;
import java.io.IOException;
import java.io.Reader;
import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import javax.script.AbstractScriptEngine;
import javax.script.Bindings;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptException;

/**
 * What both Tcl engines ({@link TclScriptEngine}, {@link SandboxedTclScriptEngine}) do alike
 * around their interpreters: their factory and bindings, a script read from a {@link Reader},
 * {@code Invocable}'s calls as the words of a Tcl command, the interfaces that
 * {@code getInterface} implements with Tcl commands, and an evaluation's result or
 * {@link ScriptException}.
 */
abstract class TclEngineBase extends AbstractScriptEngine implements Invocable, AutoCloseable {
    /** Closes engines that are no longer reachable (one thread for all). */
    static final Cleaner CLEANER = Cleaner.create();

    private final ScriptEngineFactory factory;

    TclEngineBase(ScriptEngineFactory factory) {
        this.factory = factory;
        context.setBindings(createBindings(), ScriptContext.ENGINE_SCOPE);
    }

    /** Ends the engine's interpreter; closing twice is quiet. */
    @Override
    public abstract void close();

    /** Whether the engine's interpreter has a command of that name (taken as it is, no pattern). */
    abstract boolean commandExists(String command) throws ScriptException;

    /**
     * Calls the command {@code words[0]} with the other words, at global level with the
     * engine's own context, its bindings in and out as for an evaluation.
     *
     * @return the outcome; null when there is no command {@code words[0]}
     */
    abstract EngineState.Outcome call(String[] words) throws ScriptException;

    @Override
    public Object eval(Reader reader, ScriptContext context) throws ScriptException {
        Objects.requireNonNull(reader, "reader must not be null");
        return eval(read(reader), context);
    }

    /** New bindings that several threads may use at once. */
    @Override
    public Bindings createBindings() {
        return new EngineBindings();
    }

    @Override
    public ScriptEngineFactory getFactory() {
        return factory;
    }

    /**
     * Calls the Tcl command {@code name} (a procedure, or any command) with the arguments as
     * its words, each converted as a binding is ({@link TclScriptEngine#toTcl(Object)}; null an
     * empty word): no argument is ever taken as Tcl code. Runs at global level with the engine's
     * own context, its bindings in and out as for {@link #eval(String)}.
     *
     * @return the command's result
     * @throws NoSuchMethodException when there is no command of that name
     * @throws ScriptException when the command fails or is stopped; see the engine's class comment
     */
    @Override
    public Object invokeFunction(String name, Object... args)
            throws ScriptException, NoSuchMethodException {
        Objects.requireNonNull(name, "name must not be null");
        return invoke(null, name, args == null ? new Object[0] : args);
    }

    /**
     * Calls a method of a Tcl object (TclOO, or any command taking a method name as its first
     * argument): the command {@code thiz.toString()} with {@code name} and the arguments as words.
     *
     * @throws IllegalArgumentException when {@code thiz} is null or names no command
     * @throws ScriptException when the method fails or is stopped
     */
    @Override
    public Object invokeMethod(Object thiz, String name, Object... args)
            throws ScriptException, NoSuchMethodException {
        if (thiz == null) {
            throw new IllegalArgumentException("no object to call a method of");
        }
        Objects.requireNonNull(name, "name must not be null");
        return invoke(thiz.toString(), name, args == null ? new Object[0] : args);
    }

    /**
     * An implementation of {@code type} whose methods call the Tcl commands of their names
     * (see {@link #invokeFunction}); null when a method of it has no command. Its methods may
     * return {@code String}, {@code CharSequence} or {@code Object} (the command's result), or
     * nothing; a Tcl error reaches the caller as a {@link java.lang.reflect.UndeclaredThrowableException}
     * around the {@link ScriptException} unless the method declares that.
     *
     * @throws IllegalArgumentException when {@code type} is no interface, or a method returns
     *     another type
     */
    @Override
    public <T> T getInterface(Class<T> type) {
        return implement(null, type);
    }

    /** As {@link #getInterface(Class)}, with methods of the Tcl object {@code thiz}. */
    @Override
    public <T> T getInterface(Object thiz, Class<T> type) {
        if (thiz == null) {
            throw new IllegalArgumentException("no object to implement an interface with");
        }
        return implement(thiz.toString(), type);
    }

    private Object invoke(String object, String name, Object[] args)
            throws ScriptException, NoSuchMethodException {
        EngineState.Outcome o = call(words(object, name, args));
        if (o == null) {
            if (object != null) {
                throw new IllegalArgumentException("no Tcl object " + object);
            }
            throw new NoSuchMethodException("no Tcl command " + name);
        }
        return resultOf(o);
    }

    /**
     * The words of a call: the object, when there is one, the name, and each argument as the
     * engine converts values ({@link TclScriptEngine#toTcl(Object)}), null an empty word.
     */
    private static String[] words(String object, String name, Object[] args) {
        List<String> words = new ArrayList<>();
        if (object != null) {
            words.add(object);
        }
        words.add(name);
        for (Object a : args) {
            words.add(a == null ? "" : TclScriptEngine.toTcl(a));
        }
        return words.toArray(new String[0]);
    }

    /**
     * An implementation of {@code type} whose methods call the Tcl commands of their names, or
     * the methods of the Tcl object {@code object}; null when a method of it has no command.
     *
     * @throws IllegalArgumentException when {@code type} is no interface, or a method returns
     *     another type than a string, {@code Object} or nothing
     */
    private <T> T implement(String object, Class<T> type) {
        if (type == null || !type.isInterface()) {
            throw new IllegalArgumentException("not an interface: " + type);
        }
        for (Method m : type.getMethods()) {
            if (m.isDefault() || Modifier.isStatic(m.getModifiers())) {
                continue;
            }
            Class<?> r = m.getReturnType();
            if (r != void.class && r != String.class && r != CharSequence.class && r != Object.class) {
                throw new IllegalArgumentException("a Tcl command gives a string, not " + r.getName()
                        + ": " + m);
            }
            String command = object != null ? object : m.getName();
            try {
                if (!commandExists(command)) {
                    return null;
                }
            } catch (ScriptException e) {
                return null;
            }
        }
        Object proxy = Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type},
                (self, method, args) -> {
                    if (method.getDeclaringClass() == Object.class) {
                        switch (method.getName()) {
                            case "equals":
                                return self == args[0];
                            case "hashCode":
                                return System.identityHashCode(self);
                            default:
                                return "Tcl implementation of " + type.getName();
                        }
                    }
                    Object r = invoke(object, method.getName(), args == null ? new Object[0] : args);
                    return method.getReturnType() == void.class ? null : r;
                });
        return type.cast(proxy);
    }

    /** The whole text a reader gives. */
    private static String read(Reader reader) throws ScriptException {
        StringBuilder text = new StringBuilder();
        char[] buffer = new char[8192];
        try {
            for (int n; (n = reader.read(buffer)) >= 0; ) {
                text.append(buffer, 0, n);
            }
        } catch (IOException e) {
            throw new ScriptException(e);
        }
        return text.toString();
    }

    /**
     * The value of an evaluation: its result, or a {@link ScriptException} with the place of the
     * error, whose cause is a {@link TclException} with Tcl's return options (its own cause the
     * exception of a Java command that made the error, if any).
     */
    static Object resultOf(EngineState.Outcome o) throws ScriptException {
        TclResult r = o.result();
        Location where = o.where();
        switch (r.code()) {
            case NativeTclWrapper.TCL_OK:
            case NativeTclWrapper.TCL_RETURN:
                return r.result();
            case NativeTclWrapper.TCL_ERROR: {
                ScriptException e = new ScriptException(r.result(), where.file(), where.line());
                e.initCause(new TclException(new TclResult(r.code(), r.result(), r.returnOptions(),
                        where.line(), where.file()), o.thrown()));
                throw e;
            }
            default: {
                String message = r.code() == NativeTclWrapper.TCL_BREAK
                        ? "invoked \"break\" outside of a loop"
                        : r.code() == NativeTclWrapper.TCL_CONTINUE
                        ? "invoked \"continue\" outside of a loop"
                        : "the script ended with Tcl's completion code " + r.code();
                ScriptException e = new ScriptException(message, where.file(), -1);
                e.initCause(new TclException(r));
                throw e;
            }
        }
    }
}
