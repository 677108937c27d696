package com.korval.tcl.script;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.script.ErrorLocation.Location;
import java.io.IOException;
import java.io.Reader;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.List;
import javax.script.ScriptException;

/**
 * What both Tcl engines do alike around their interpreters: the words of an {@code Invocable}
 * call, the interfaces that {@code getInterface} implements with Tcl commands, a script read
 * from a {@link Reader}, and an evaluation's result or {@link ScriptException}.
 */
final class EngineCalls {
    private EngineCalls() {}

    /** How an engine reaches its commands. */
    interface Commands {
        /** Whether a command of that name exists (no pattern: the name is taken as it is). */
        boolean exists(String command) throws ScriptException;

        /** Calls the command {@code object} (or {@code name} when null) with the words. */
        Object invoke(String object, String name, Object[] args) throws ScriptException, NoSuchMethodException;
    }

    /**
     * The words of a call: the object, when there is one, the name, and each argument as the
     * engine converts values ({@link TclScriptEngine#toTcl(Object)}), null an empty word.
     */
    static String[] words(String object, String name, Object[] args) {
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
    static <T> T implement(Commands commands, String object, Class<T> type) {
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
                if (!commands.exists(command)) {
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
                    Object r = commands.invoke(object, method.getName(), args == null ? new Object[0] : args);
                    return method.getReturnType() == void.class ? null : r;
                });
        return type.cast(proxy);
    }

    /** The whole text a reader gives. */
    static String read(Reader reader) throws ScriptException {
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
     * The value of an evaluation that ended with {@code r}: its result, or a
     * {@link ScriptException} with the place of the error, whose cause is a {@link TclException}
     * with Tcl's return options (its own cause {@code thrown}, the exception of a Java command
     * that made the error, or null).
     */
    static Object resultOf(TclResult r, Location where, Throwable thrown) throws ScriptException {
        switch (r.code()) {
            case NativeTclWrapper.TCL_OK:
            case NativeTclWrapper.TCL_RETURN:
                return r.result();
            case NativeTclWrapper.TCL_ERROR: {
                ScriptException e = new ScriptException(r.result(), where.file(), where.line());
                e.initCause(new TclException(new TclResult(r.code(), r.result(), r.returnOptions(),
                        where.line(), where.file()), thrown));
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
