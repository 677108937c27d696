package com.korval.tcl.objects;

import com.korval.tcl.interpreter.JavaObjectsInstaller;
import com.korval.tcl.interpreter.NativeTclWrapper;
import java.util.Collections;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.Map;
import java.util.Objects;
import java.util.Set;

/**
 * What the scripts of one interpreter may reach through the {@code java} command: the classes
 * and packages they may use, and single objects exported under names of the application's
 * choosing. Nothing is reachable without an entry.
 *
 * <pre>{@code
 * JavaAccess access = new JavaAccess()
 *         .allow("java.util.ArrayList")    // one class
 *         .allow("java.util.HashMap")
 *         .allow("java.lang.Math#max")     // one member: every overload of Math.max
 *         .allow("java.lang.Math#PI")      // one field
 *         .export("app", application);     // one object, whatever its class
 * }</pre>
 *
 * <p>An entry that is a class allows that class only, not its nested classes. An entry
 * {@code CLASS#MEMBER} allows the public methods (every overload) and the field of that name
 * that the class declares or offers, and nothing else of it: no constructor, and its objects
 * stay tokens when passed to other methods. An entry that is a package allows every class
 * directly in it (their nested classes too), not those of its sub-packages, and that is more
 * than it looks: {@code java.util} gives {@code Locale.setDefault} and
 * {@code TimeZone.setDefault}, which change the whole JVM, {@code Formatter(String)}, which
 * writes a file, and {@code Timer}, which starts a thread; {@code java.lang} gives
 * {@code System.exit}, {@code Runtime} and {@code Thread}. List classes, or members, instead.
 * What an allowed class or an exported object lets a script do is told in {@link JavaObjects}.
 *
 * <p>The {@code java} command bounds what Java a script reaches, not what Tcl it runs: the
 * interpreter that has it is a full one ({@code exec}, {@code open}, {@code load}), unless the
 * application made it otherwise.
 *
 * <p>A builder, not safe for use by several threads at once: fill it on one thread, then give
 * it to {@link com.korval.tcl.interpreter.InterpreterOptions#javaObjects} or
 * {@link JavaObjects#install(com.korval.tcl.interpreter.NativeTclWrapper, JavaAccess)}, which
 * read it on the interpreter's thread; change it no more after that.
 */
public final class JavaAccess implements JavaObjectsInstaller {
    /** The default of {@link #maxHandles(int)}. */
    public static final int DEFAULT_MAX_HANDLES = 100_000;
    private static final String JAVA_NAME = "[\\p{javaJavaIdentifierStart}][\\p{javaJavaIdentifierPart}$]*"
            + "(\\.[\\p{javaJavaIdentifierStart}][\\p{javaJavaIdentifierPart}$]*)*";
    private static final String MEMBER_NAME = "[\\p{javaJavaIdentifierStart}][\\p{javaJavaIdentifierPart}]*";

    private final Set<String> packages = new LinkedHashSet<>();
    private final Set<String> classes = new LinkedHashSet<>();
    /** Entries {@code CLASS#MEMBER}, and the classes they name. */
    private final Set<String> members = new LinkedHashSet<>();
    private final Set<String> memberClasses = new HashSet<>();
    private int maxHandles = DEFAULT_MAX_HANDLES;
    private final Map<String, Object> exports = new LinkedHashMap<>();
    private ClassLoader loader;

    /** An access that allows nothing yet. */
    public JavaAccess() {}

    /**
     * The access of a comma-separated list of entries, as the shell's {@code --java} takes it:
     * {@code "java.util.ArrayList,java.lang.Math#max"}. Empty entries are skipped.
     *
     * @param entries the class, member and package entries, separated by commas
     * @return the access allowing them
     * @throws IllegalArgumentException when an entry is no Java name
     */
    public static JavaAccess parse(String entries) {
        JavaAccess access = new JavaAccess();
        for (String entry : entries.split(",")) {
            if (!entry.isBlank()) {
                access.allow(entry.trim());
            }
        }
        return access;
    }

    /**
     * Allows a class (by its binary name, {@code java.util.Map$Entry} for a nested one), one
     * member of a class ({@code java.lang.Math#max}: every public method of that name, and the
     * public field of that name) or a package. A name without {@code #} is taken as a class's
     * when the class loader knows a class of that name, else as a package's.
     *
     * @param entry the binary name of a class, {@code CLASS#MEMBER}, or a package's name
     * @return this access, for chaining
     * @throws IllegalArgumentException when the entry is no Java name
     */
    public JavaAccess allow(String entry) {
        Objects.requireNonNull(entry, "entry must not be null");
        int hash = entry.indexOf('#');
        if (hash >= 0) {
            String owner = entry.substring(0, hash);
            if (!owner.matches(JAVA_NAME) || !entry.substring(hash + 1).matches(MEMBER_NAME)) {
                throw new IllegalArgumentException("not a CLASS#MEMBER entry: \"" + entry + "\"");
            }
            members.add(entry);
            memberClasses.add(owner);
            return this;
        }
        if (!entry.matches(JAVA_NAME)) {
            throw new IllegalArgumentException("not a class or package name: \"" + entry + "\"");
        }
        try {
            Class.forName(entry, false, classLoader());
            classes.add(entry);
        } catch (ClassNotFoundException | LinkageError e) {
            packages.add(entry);
        }
        return this;
    }

    /**
     * Allows one class.
     *
     * @param cls the class
     * @return this access, for chaining
     */
    public JavaAccess allow(Class<?> cls) {
        classes.add(cls.getName());
        return this;
    }

    /**
     * Exports an object under a name, which scripts use as its handle ({@code java call app
     * name}); the object's methods are reachable whether or not its class is allowed (see
     * {@link JavaObjects}). Scripts cannot delete an exported object.
     *
     * @param name the object's handle in scripts
     * @param object the object
     * @return this access, for chaining
     * @throws IllegalArgumentException when the name is empty, has white space or Tcl list
     *     syntax, or starts with {@code java:}, which the handles of objects take
     */
    public JavaAccess export(String name, Object object) {
        Objects.requireNonNull(name, "name must not be null");
        Objects.requireNonNull(object, "object must not be null");
        if (name.isEmpty() || name.startsWith(Handles.PREFIX) || !name.matches("[^\\s{}\\[\\]\"\\\\$;]+")) {
            throw new IllegalArgumentException("cannot export an object as \"" + name + "\"");
        }
        exports.put(name, object);
        return this;
    }

    /**
     * Sets the class loader that finds the classes scripts name; by default the context class
     * loader of the thread that looks a class up.
     *
     * @param classLoader the class loader
     * @return this access, for chaining
     */
    public JavaAccess classLoader(ClassLoader classLoader) {
        this.loader = Objects.requireNonNull(classLoader, "classLoader must not be null");
        return this;
    }

    /**
     * Sets how many objects the scripts of one interpreter may hold at once (exported objects
     * not counted); a call that would make one more handle fails with the error code
     * {@code JAVA LIMIT HANDLES}, and the script must let some go ({@code java delete}). Each
     * handle keeps its object alive, so the bound keeps a script from filling the heap.
     *
     * @param limit the number of handles, at least 1; {@value #DEFAULT_MAX_HANDLES} by default
     * @return this access, for chaining
     * @throws IllegalArgumentException when the limit is below 1
     */
    public JavaAccess maxHandles(int limit) {
        if (limit < 1) {
            throw new IllegalArgumentException("the handle limit must be at least 1: " + limit);
        }
        maxHandles = limit;
        return this;
    }

    /**
     * The bound set by {@link #maxHandles(int)}.
     *
     * @return the number of handles the scripts of one interpreter may hold
     */
    public int maxHandles() {
        return maxHandles;
    }

    ClassLoader classLoader() {
        if (loader != null) {
            return loader;
        }
        ClassLoader context = Thread.currentThread().getContextClassLoader();
        return context != null ? context : JavaAccess.class.getClassLoader();
    }

    /** Whether a class of that binary name is allowed, judged by the name alone. */
    boolean allowsName(String className) {
        if (classes.contains(className)) {
            return true;
        }
        int dot = className.lastIndexOf('.');
        return dot > 0 && packages.contains(className.substring(0, dot));
    }

    /** Whether a class is allowed; arrays and primitive types never are. */
    boolean allows(Class<?> cls) {
        return !cls.isArray() && !cls.isPrimitive() && allowsName(cls.getName());
    }

    /** Whether a class of that binary name has entries for single members. */
    boolean hasMemberEntries(String className) {
        return memberClasses.contains(className);
    }

    /** Whether an entry {@code CLASS#MEMBER} names that member of that class. */
    boolean hasMemberEntry(Class<?> cls, String memberName) {
        return members.contains(cls.getName() + "#" + memberName);
    }

    Map<String, Object> exports() {
        return Collections.unmodifiableMap(exports);
    }

    /**
     * Gives an interpreter the {@code java} command with this access, as
     * {@link JavaObjects#install} does; {@link com.korval.tcl.interpreter.InterpreterOptions#javaObjects}
     * calls it for each interpreter made with the options.
     *
     * @param interpreter the interpreter, on its thread
     * @throws IllegalStateException when the interpreter is closed or called from another thread
     */
    @Override
    public void install(NativeTclWrapper interpreter) {
        JavaObjects.install(interpreter, this);
    }

    @Override
    public String toString() {
        return "JavaAccess[packages=" + packages + ", classes=" + classes + ", members=" + members
                + ", exports=" + exports.keySet() + ", maxHandles=" + maxHandles + "]";
    }
}
