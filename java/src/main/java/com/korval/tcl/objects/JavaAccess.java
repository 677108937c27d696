package com.korval.tcl.objects;

import java.util.Collections;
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
 *         .allow("java.util")              // every class directly in the package
 *         .allow("java.lang.Math")         // one class
 *         .export("app", application);     // one object, whatever its class
 * }</pre>
 *
 * <p>An entry that is a package allows the classes directly in it (their nested classes too),
 * not those of its sub-packages. An entry that is a class allows that class only, not its
 * nested classes. What an allowed class or an exported object lets a script do is told in
 * {@link JavaObjects}.
 *
 * <p>A builder, not safe for use by several threads at once: fill it on one thread, then give
 * it to {@link com.korval.tcl.interpreter.InterpreterOptions#javaObjects(JavaAccess)} or
 * {@link JavaObjects#install(com.korval.tcl.interpreter.NativeTclWrapper, JavaAccess)}, which
 * read it on the interpreter's thread; change it no more after that.
 */
public final class JavaAccess {
    private final Set<String> packages = new LinkedHashSet<>();
    private final Set<String> classes = new LinkedHashSet<>();
    private final Map<String, Object> exports = new LinkedHashMap<>();
    private ClassLoader loader;

    /** An access that allows nothing yet. */
    public JavaAccess() {}

    /**
     * The access of a comma-separated list of entries, as the shell's {@code --java} takes it:
     * {@code "java.util,java.lang.Math"}. Empty entries are skipped.
     *
     * @param entries the class and package names, separated by commas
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
     * Allows a class (by its binary name, {@code java.util.Map$Entry} for a nested one) or a
     * package. The name is taken as a class's when the class loader knows a class of that name,
     * else as a package's.
     *
     * @param classOrPackage the binary name of a class, or a package's name
     * @return this access, for chaining
     * @throws IllegalArgumentException when the name is no Java name
     */
    public JavaAccess allow(String classOrPackage) {
        Objects.requireNonNull(classOrPackage, "classOrPackage must not be null");
        if (!classOrPackage.matches("[\\p{javaJavaIdentifierStart}][\\p{javaJavaIdentifierPart}$]*"
                + "(\\.[\\p{javaJavaIdentifierStart}][\\p{javaJavaIdentifierPart}$]*)*")) {
            throw new IllegalArgumentException("not a class or package name: \"" + classOrPackage + "\"");
        }
        try {
            Class.forName(classOrPackage, false, classLoader());
            classes.add(classOrPackage);
        } catch (ClassNotFoundException | LinkageError e) {
            packages.add(classOrPackage);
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

    Map<String, Object> exports() {
        return Collections.unmodifiableMap(exports);
    }

    @Override
    public String toString() {
        return "JavaAccess[packages=" + packages + ", classes=" + classes + ", exports=" + exports.keySet() + "]";
    }
}
