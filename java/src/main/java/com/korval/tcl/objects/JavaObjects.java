package com.korval.tcl.objects;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TclCommand;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.ref.WeakReference;
import java.lang.reflect.Constructor;
import java.lang.reflect.Executable;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.TreeSet;
import java.util.WeakHashMap;

/**
 * The {@code java} command, by which the scripts of one interpreter drive Java objects.
 *
 * <pre>{@code
 * set l [java new java.util.ArrayList]
 * java call $l add hello
 * java call java.lang.Math max 3 4            ;# 4
 * java field java.lang.Integer MAX_VALUE      ;# 2147483647
 * java delete $l
 * }</pre>
 *
 * <p>Subcommands:
 * <ul>
 * <li>{@code java new CLASS ?arg ...?}: a new object; its handle.
 * <li>{@code java call OBJ|CLASS METHOD ?arg ...?}: an instance method of an object, or a
 *     static method of a class; its result (see {@link Conversions} for what words become).
 * <li>{@code java field OBJ|CLASS NAME ?VALUE?}: reads, or sets, a public field.
 * <li>{@code java instanceof OBJ CLASS}: 1 or 0. {@code java cast CLASS OBJ}: the object seen
 *     as CLASS (for choosing overloads and methods); an error when it is none.
 * <li>{@code java null}, {@code java isnull OBJ}: the handle of {@code null}, and whether a word
 *     is it.
 * <li>{@code java info class OBJ}: the class name of an object (for any handle);
 *     {@code java info methods CLASS}: the constructors and methods scripts may call;
 *     {@code java info handles}: how many objects the script holds.
 * <li>{@code java delete OBJ ?OBJ ...?}: lets go of objects; {@code java bind VARNAME}: lets
 *     go of the object whose handle the variable holds when the variable goes (is unset, or
 *     its procedure returns).
 * <li>{@code java exception}: the handle of the last exception that Java threw into a
 *     {@code java} command, or {@value Handles#NULL}.
 * </ul>
 *
 * <p><b>What scripts may reach.</b> A class is used only when the {@link JavaAccess} allows it,
 * and this is checked on every step, not only by {@code java new}: {@code call}, {@code field},
 * {@code instanceof}, {@code cast} and {@code info methods} check the class they act on (for an
 * object, the class the object is of, an exported object excepted). An object of a class that
 * is not allowed, once a call returned it, is a token: it can be held, compared, deleted, asked
 * its class name and passed to the methods and fields of exported objects (the application's
 * own), but nothing can be called on it and it is refused as an argument of any constructor,
 * method or field of an allowed class ({@code JAVA REFUSED}), so no chain of calls that starts
 * from an allowed class reaches into one that is not, and no allowed JDK method runs, reads or
 * prints it for the script ({@code Objects.toString}, {@code Optional.map},
 * {@code CompletableFuture.runAsync}, a list's {@code toString}). A constructor, method
 * or field is used when it is public, Java's access and module rules let this library's module
 * use it (nothing is forced open), and the class that declares it is allowed as well: an
 * allowed class's methods that it inherits from a class that is not allowed are refused, save
 * {@code equals}, {@code hashCode}, {@code toString} and {@code getClass} of
 * {@code java.lang.Object} (whose {@code Class} is opaque unless {@code java.lang.Class} is
 * allowed). An exported object offers the methods and fields that its own class declares and
 * those that the application's classes above it declare; what JDK classes above it declare
 * only where those are allowed. An entry {@code CLASS#MEMBER} allows that member alone (see
 * {@link JavaAccess}). Allowing a package allows all of it: {@code java.lang} gives
 * {@code System.exit}, {@code Runtime} and {@code Thread}, {@code java.util} JVM-wide setters
 * ({@code Locale.setDefault}), a constructor that writes files ({@code Formatter(String)}) and
 * {@code Timer}, so list single classes.
 *
 * <p>The command bounds Java, not Tcl: the interpreter it is given to keeps every command it
 * has ({@code exec}, {@code open}, {@code load} in a full interpreter).
 *
 * <p><b>Handles.</b> An object a script holds is a word {@code java:N}; one object has one
 * handle (so comparing handles compares objects), which keeps it alive until the script deletes
 * it with {@code java delete} or the variable it is bound to with {@code java bind} goes. Tcl
 * values are strings that scripts copy freely, so Java cannot see when the last copy goes: the
 * release is the script's to say. A deleted handle is refused with a clear error ({@code JAVA
 * NOHANDLE}), never another object. A handle is never taken as its name's text: where only a
 * string fits, it is refused. The number of handles an interpreter holds at once is bounded
 * ({@link JavaAccess#maxHandles(int)}; {@code JAVA LIMIT HANDLES} when passed). Java can let
 * go of them between requests: {@link #of(NativeTclWrapper)} gives the command, whose
 * {@link #releaseAll()} lets go of every handle and {@link #releaseSince(long)} of those made
 * after a {@link #mark()}. Closing the interpreter lets go of every handle.
 *
 * <p><b>Errors.</b> An exception that Java code throws becomes the Tcl error with the
 * exception's message ("error" when it has none) and the error code {@code JAVA
 * <exception class> <message>}; {@code java exception} gives the exception itself. The
 * command's own refusals have error codes {@code JAVA REFUSED CLASS}, {@code JAVA NOCLASS
 * NAME}, {@code JAVA NOHANDLE WORD}, {@code JAVA NOMETHOD WHAT}, {@code JAVA AMBIGUOUS WHAT},
 * {@code JAVA NOFIELD WHAT} and {@code TCL WRONGARGS}.
 *
 * <p><b>Threads.</b> The command runs on its interpreter's thread, as every Tcl command does, and
 * so do the constructors, methods and field accesses it makes; objects that other threads use as
 * well must be safe for that.
 */
public final class JavaObjects implements TclCommand {
    /** The name of the command. */
    public static final String COMMAND = "java";
    /** The command by which Tcl's own list syntax splits a word for a list parameter. */
    private static final String ELEMENTS_COMMAND = "::java::elements";

    private final NativeTclWrapper tcl;
    private final JavaAccess access;
    private final Handles handles;
    private final Members members;
    private final Conversions conversions;
    private final Map<String, Class<?>> classes = new HashMap<>();
    private Throwable lastException;
    private List<String> elements;

    private JavaObjects(NativeTclWrapper tcl, JavaAccess access) {
        this.tcl = tcl;
        this.access = access;
        this.handles = new Handles(access.maxHandles());
        this.members = new Members(access);
        this.conversions = new Conversions(handles, access, this::split);
        access.exports().forEach(handles::export);
    }

    /**
     * Gives an interpreter the {@code java} command with the given access, replacing any
     * command of that name. Call it on the interpreter's thread.
     *
     * @param tcl the interpreter
     * @param access the classes its scripts may use and the objects exported to them
     * @throws IllegalStateException when the interpreter is closed or called from another thread
     */
    public static void install(NativeTclWrapper tcl, JavaAccess access) {
        Objects.requireNonNull(tcl, "tcl must not be null");
        Objects.requireNonNull(access, "access must not be null");
        JavaObjects objects = new JavaObjects(tcl, access);
        tcl.registerCommand(ELEMENTS_COMMAND, objects::collectElements);
        tcl.registerCommand(COMMAND, objects);
        synchronized (INSTALLED) {
            INSTALLED.put(tcl, new WeakReference<>(objects));
        }
    }

    /**
     * The command last installed in each interpreter, for Java to release its handles; the
     * interpreter's command table holds it, so that neither outlives the interpreter here.
     */
    private static final Map<NativeTclWrapper, WeakReference<JavaObjects>> INSTALLED = new WeakHashMap<>();

    /**
     * The {@code java} command last installed in an interpreter (by {@link #install} or
     * {@link com.korval.tcl.interpreter.InterpreterOptions#javaObjects}), through which Java
     * releases the handles its scripts made.
     *
     * @param tcl the interpreter
     * @return the command, or null when none was installed in it
     */
    public static JavaObjects of(NativeTclWrapper tcl) {
        synchronized (INSTALLED) {
            WeakReference<JavaObjects> objects = INSTALLED.get(Objects.requireNonNull(tcl, "tcl must not be null"));
            return objects == null ? null : objects.get();
        }
    }

    /**
     * A mark of the handles made so far: {@link #releaseSince(long)} of it lets go of the
     * handles made after it, e.g. those of one request. Call it on the interpreter's thread.
     *
     * @return the mark
     * @throws IllegalStateException when called from another thread than the interpreter's
     */
    public long mark() {
        checkThread();
        return handles.mark();
    }

    /**
     * Lets go of the handles that scripts made after {@code mark} was taken: their objects are
     * no longer held, and the words are refused as deleted handles ({@code JAVA NOHANDLE}), as
     * after {@code java delete}. Exported objects stay. Call it between evaluations, on the
     * interpreter's thread.
     *
     * @param mark a mark from {@link #mark()}
     * @return how many handles were let go of
     * @throws IllegalStateException when called from another thread than the interpreter's
     */
    public int releaseSince(long mark) {
        checkThread();
        return handles.releaseSince(mark);
    }

    /**
     * Lets go of every handle that scripts made (exported objects stay); see
     * {@link #releaseSince(long)}.
     *
     * @return how many handles were let go of
     * @throws IllegalStateException when called from another thread than the interpreter's
     */
    public int releaseAll() {
        checkThread();
        return handles.releaseSince(1);
    }

    /**
     * The number of handles that scripts hold now, exported objects not counted; at most
     * {@link JavaAccess#maxHandles()}.
     *
     * @return the number
     * @throws IllegalStateException when called from another thread than the interpreter's
     */
    public int handleCount() {
        checkThread();
        return handles.size() - handles.exportedCount();
    }

    private void checkThread() {
        if (Thread.currentThread() != tcl.ownerThread()) {
            throw new IllegalStateException("the java command's handles belong to the interpreter's thread "
                    + tcl.ownerThread().getName());
        }
    }

    @Override
    public String call(String[] words) throws Exception {
        if (words.length < 2) {
            throw wrongArgs(words[0] + " subcommand ?arg ...?");
        }
        try {
            switch (words[1]) {
                case "new":
                    return construct(words);
                case "call":
                    return invoke(words);
                case "field":
                    return field(words);
                case "instanceof":
                    expect(words, 4, "instanceof OBJ CLASS");
                    return allowedClass(words[3]).isInstance(object(words[2]).object()) ? "1" : "0";
                case "cast":
                    return cast(words);
                case "null":
                    expect(words, 2, "null");
                    return Handles.NULL;
                case "isnull":
                    expect(words, 3, "isnull OBJ");
                    return words[2].equals(Handles.NULL) ? "1" : "0";
                case "info":
                    return info(words);
                case "delete":
                    for (int i = 2; i < words.length; i++) {
                        if (!words[i].equals(Handles.NULL) && !handles.delete(words[i])) {
                            throw noHandle(words[i], handles.lookup(words[i]) != null
                                    ? "an exported object cannot be deleted" : null);
                        }
                    }
                    return "";
                case "bind":
                    return bind(words);
                case "exception":
                    expect(words, 2, "exception");
                    return handles.handle(lastException);
                default:
                    throw new TclException("unknown or ambiguous subcommand \"" + words[1]
                            + "\": must be bind, call, cast, delete, exception, field, info, instanceof, isnull, new,"
                            + " or null", NativeTclParser.mergeList("TCL", "LOOKUP", "SUBCOMMAND", words[1]));
            }
        } finally {
            conversions.endCall();
        }
    }

    private String construct(String[] words) throws Exception {
        if (words.length < 3) {
            throw wrongArgs("new CLASS ?arg ...?");
        }
        Class<?> type = allowedClass(words[2]);
        if (!access.allows(type)) {
            throw refused(type.getName(), "class " + type.getName() + " allows scripts only the members its"
                    + " entries name, no constructor");
        }
        conversions.beginCall(false);
        List<Constructor<?>> candidates = members.constructors(type);
        Overloads.Choice choice = Overloads.choose(candidates, words, 3, conversions, "constructor of " + type.getName());
        Object made = run(() -> ((Constructor<?>) choice.member()).newInstance(choice.arguments()));
        return handles.handle(made);
    }

    private String invoke(String[] words) throws Exception {
        if (words.length < 4) {
            throw wrongArgs("call OBJ|CLASS METHOD ?arg ...?");
        }
        Target target = target(words[2]);
        String name = words[3];
        List<Method> candidates = members.methods(target.type, target.object == null, target.exported, name);
        String what = "method " + name + " of " + (target.object == null ? target.type.getName()
                : "an object of " + target.type.getName());
        conversions.beginCall(target.exported);
        Overloads.Choice choice = Overloads.choose(candidates, words, 4, conversions, what);
        Method m = (Method) choice.member();
        Object result = run(() -> m.invoke(target.object, choice.arguments()));
        return conversions.toTcl(result, m.getReturnType());
    }

    private String field(String[] words) throws Exception {
        if (words.length != 4 && words.length != 5) {
            throw wrongArgs("field OBJ|CLASS NAME ?VALUE?");
        }
        Target target = target(words[2]);
        Field f = members.field(target.type, target.object == null, target.exported, words[3]);
        String what = "field " + words[3] + " of " + target.type.getName();
        if (f == null) {
            throw new TclException("no public " + (target.object == null ? "static " : "") + what
                    + " that scripts may use", NativeTclParser.mergeList("JAVA", "NOFIELD", what));
        }
        if (words.length == 5) {
            if (Modifier.isFinal(f.getModifiers())) {
                throw new TclException("cannot set final " + what, NativeTclParser.mergeList("JAVA", "REFUSED", what));
            }
            conversions.beginCall(target.exported);
            Conversions.Converted c = conversions.convert(words[4], f.getType(), f.getGenericType());
            if (c.cost() < 0) {
                throw new TclException("cannot convert \"" + words[4] + "\" to " + f.getType().getTypeName()
                        + " for " + what, NativeTclParser.mergeList("JAVA", "CONVERT", what));
            }
            run(() -> {
                f.set(target.object, c.value());
                return null;
            });
        }
        Object value = run(() -> f.get(target.object));
        return conversions.toTcl(value, f.getType());
    }

    private String cast(String[] words) throws Exception {
        expect(words, 4, "cast CLASS OBJ");
        Class<?> type = allowedClass(words[2]);
        Handles.Ref ref = object(words[3]);
        if (ref.object() != null && !type.isInstance(ref.object())) {
            throw new TclException("cannot cast an object of " + ref.object().getClass().getName() + " to "
                    + type.getName(), NativeTclParser.mergeList("JAVA", "java.lang.ClassCastException",
                    ref.object().getClass().getName() + " to " + type.getName()));
        }
        return ref.object() == null ? Handles.NULL : handles.handle(ref.object(), type);
    }

    private String info(String[] words) {
        if (words.length == 3 && words[2].equals("handles")) {
            return Integer.toString(handles.size());
        }
        if (words.length != 4 || !(words[2].equals("class") || words[2].equals("methods"))) {
            throw wrongArgs("info class OBJ | info methods CLASS | info handles");
        }
        if (words[2].equals("class")) {
            Handles.Ref ref = object(words[3]);
            return ref.object() == null ? "" : ref.object().getClass().getName();
        }
        Class<?> type = allowedClass(words[3]);
        TreeSet<String> listed = new TreeSet<>();
        List<Executable> all = new ArrayList<>(members.constructors(type));
        all.addAll(members.methods(type, true, false, null));
        all.addAll(members.methods(type, false, false, null));
        for (Executable e : all) {
            listed.add(Members.describe(e));
        }
        return NativeTclParser.mergeList(new ArrayList<>(listed));
    }

    private String bind(String[] words) {
        expect(words, 3, "bind VARNAME");
        String handle = tcl.call("set", words[2]).result();
        if (handles.lookup(handle) == null) {
            throw noHandle(handle, null);
        }
        // The trace runs in the variable's frame, also when its procedure returns.
        String release = NativeTclParser.mergeList("apply", "{h args} {catch {::java delete $h}}", handle);
        NativeTclWrapper.TclResult r = tcl.call("trace", "add", "variable", words[2], "unset", release);
        if (!r.isOk()) {
            throw new TclException(r);
        }
        return handle;
    }

    /** What a call or field access acts on: an object, or a class for static members. */
    private record Target(Object object, Class<?> type, boolean exported) {}

    private Target target(String word) {
        Handles.Ref ref = handles.lookup(word);
        if (ref == null) {
            if (word.startsWith(Handles.PREFIX) && !word.equals(Handles.NULL)) {
                throw noHandle(word, null);
            }
            if (word.equals(Handles.NULL)) {
                throw new TclException("cannot call into null", NativeTclParser.mergeList("JAVA",
                        "java.lang.NullPointerException", "cannot call into null"));
            }
            return new Target(null, allowedClass(word), false);
        }
        Class<?> runtime = ref.object().getClass();
        if (!ref.exported() && !access.allows(runtime) && !access.hasMemberEntries(runtime.getName())) {
            throw refused(runtime.getName(), "an object of " + runtime.getName()
                    + " is opaque: its class is not allowed to scripts");
        }
        return new Target(ref.object(), ref.type(), ref.exported());
    }

    /** The entry of a handle word; {@value Handles#NULL} gives one with a null object. */
    private Handles.Ref object(String word) {
        if (word.equals(Handles.NULL)) {
            return new Handles.Ref(null, null, false);
        }
        Handles.Ref ref = handles.lookup(word);
        if (ref == null) {
            throw noHandle(word, null);
        }
        return ref;
    }

    /** The class of that name, when scripts may use it. */
    private Class<?> allowedClass(String name) {
        Class<?> known = classes.get(name);
        if (known != null) {
            return known;
        }
        if (!access.allowsName(name) && !access.hasMemberEntries(name)) {
            throw refused(name, "class " + name + " is not allowed to scripts");
        }
        Class<?> type;
        try {
            type = Class.forName(name, false, access.classLoader());
        } catch (ClassNotFoundException | LinkageError e) {
            throw new TclException("no class " + name, NativeTclParser.mergeList("JAVA", "NOCLASS", name));
        }
        if (!access.allows(type) && !access.hasMemberEntries(name)) {
            throw refused(name, "class " + name + " is not allowed to scripts");
        }
        if (!Modifier.isPublic(type.getModifiers())
                || !type.getModule().isExported(type.getPackageName(), JavaObjects.class.getModule())) {
            throw refused(name, "class " + name + " is not accessible: it is not public, or its module does not"
                    + " export its package");
        }
        classes.put(name, type);
        return type;
    }

    private interface Reflective {
        Object run() throws ReflectiveOperationException;
    }

    /** Runs a reflective step; what the Java code throws is rethrown as it is, and kept. */
    private Object run(Reflective step) throws Exception {
        try {
            return step.run();
        } catch (InvocationTargetException e) {
            Throwable thrown = e.getCause();
            lastException = thrown;
            if (thrown instanceof Exception ex) {
                throw ex;
            }
            throw (Error) thrown;
        } catch (IllegalAccessException e) {
            throw new TclException("not accessible: " + e.getMessage(), NativeTclParser.mergeList("JAVA", "REFUSED",
                    String.valueOf(e.getMessage())));
        } catch (InstantiationException e) {
            throw new TclException("cannot make an object of an abstract class",
                    NativeTclParser.mergeList("JAVA", "REFUSED", String.valueOf(e.getMessage())));
        }
    }

    /** Called with a list's elements as its words (see {@link #split}). */
    private String collectElements(String[] words) {
        elements = Arrays.asList(words).subList(1, words.length);
        return null;
    }

    /** A word's elements as a Tcl list, split by Tcl's own expansion of it into a command. */
    private List<String> split(String list) {
        elements = null;
        NativeTclWrapper.TclResult r = tcl.eval(ELEMENTS_COMMAND + " {*}" + NativeTclParser.mergeList(list));
        if (!r.isOk() || elements == null) {
            throw new TclException(r);
        }
        List<String> split = elements;
        elements = null;
        return split;
    }

    private static void expect(String[] words, int count, String usage) {
        if (words.length != count) {
            throw wrongArgs(usage);
        }
    }

    private static TclException wrongArgs(String usage) {
        String text = usage.startsWith(COMMAND) ? usage : COMMAND + " " + usage;
        return new TclException("wrong # args: should be \"" + text + "\"", "TCL WRONGARGS");
    }

    private static TclException refused(String className, String message) {
        return new TclException(message, NativeTclParser.mergeList("JAVA", "REFUSED", className));
    }

    private static TclException noHandle(String word, String why) {
        return new TclException(why != null ? why + ": \"" + word + "\"" : "no Java object \"" + word + "\""
                + " (never made, or deleted)", NativeTclParser.mergeList("JAVA", "NOHANDLE", word));
    }
}
