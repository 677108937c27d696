package com.korval.tcl.objects;

import java.lang.reflect.Constructor;
import java.lang.reflect.Executable;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The constructors, methods and fields a script may use, by the rule {@link JavaObjects} tells:
 * the class acted on is allowed (or the object is exported), the member is public and Java's
 * access rules let this module use it ({@link java.lang.reflect.AccessibleObject#canAccess}),
 * and the class that declares it is allowed too, or is one that the exported object's class
 * grants, or an entry {@code CLASS#MEMBER} names the member. Nothing is made accessible that is
 * not.
 *
 * <p>A public method that its class declares but cannot let others call (the class is not
 * public, or its package is not exported) is called through the same method of a public
 * supertype that can, when there is one: a {@code List} made by {@code List.of} is called
 * through {@code List}'s methods.
 */
final class Members {
    /** What java.lang.Object declares that every object offers. */
    private static final Set<String> OBJECT_METHODS = Set.of("equals(java.lang.Object)", "hashCode()",
            "toString()", "getClass()");

    private final JavaAccess access;
    private final Map<MethodsKey, List<Method>> methodCache = new HashMap<>();

    /** Which methods of a class: static or instance ones, for an exported object or not. */
    private record MethodsKey(Class<?> type, boolean statics, boolean exported) {}
    private final Map<Class<?>, List<Constructor<?>>> constructorCache = new HashMap<>();

    Members(JavaAccess access) {
        this.access = access;
    }

    /**
     * The methods named {@code name} (every one for null) that a script may call: the static
     * ones of {@code type}, or the instance ones of an object seen as {@code type};
     * {@code exported} for an exported object.
     */
    List<Method> methods(Class<?> type, boolean statics, boolean exported, String name) {
        MethodsKey key = new MethodsKey(type, statics, exported);
        List<Method> all = methodCache.get(key);
        if (all == null) {
            all = collectMethods(type, statics, exported);
            methodCache.put(key, all);
        }
        if (name == null) {
            return all;
        }
        List<Method> named = new ArrayList<>();
        for (Method m : all) {
            if (m.getName().equals(name)) {
                named.add(m);
            }
        }
        return named;
    }

    private List<Method> collectMethods(Class<?> type, boolean statics, boolean exported) {
        Map<String, Method> bySignature = new LinkedHashMap<>();
        List<Method> candidates = new ArrayList<>(List.of(type.getMethods()));
        if (type.isInterface() && !statics) {
            // Seen as an interface, an object still offers what every object does.
            candidates.addAll(List.of(Object.class.getMethods()));
        }
        for (Method m : candidates) {
            if (m.isBridge() || m.isSynthetic() || Modifier.isStatic(m.getModifiers()) != statics) {
                continue;
            }
            Method usable = statics ? (m.canAccess(null) ? m : null) : accessibleVersion(type, m);
            if (usable == null || !declarerAllowed(usable, type, exported)) {
                continue;
            }
            String signature = signature(usable);
            Method known = bySignature.get(signature);
            if (known == null || known.getDeclaringClass().isAssignableFrom(usable.getDeclaringClass())) {
                bySignature.put(signature, usable);
            }
        }
        return List.copyOf(bySignature.values());
    }

    /**
     * The method itself when this module may call it on objects of {@code type}, else the same
     * method of a public supertype that it may call, else null.
     */
    private static Method accessibleVersion(Class<?> type, Method m) {
        if (Modifier.isPublic(m.getDeclaringClass().getModifiers()) && canAccessInstance(m)) {
            return m;
        }
        Deque<Class<?>> pending = new ArrayDeque<>();
        Set<Class<?>> seen = new HashSet<>();
        pending.add(type);
        while (!pending.isEmpty()) {
            Class<?> c = pending.poll();
            if (!seen.add(c)) {
                continue;
            }
            if (c != type && Modifier.isPublic(c.getModifiers())) {
                try {
                    Method candidate = c.getMethod(m.getName(), m.getParameterTypes());
                    if (Modifier.isPublic(candidate.getDeclaringClass().getModifiers())
                            && canAccessInstance(candidate)) {
                        return candidate;
                    }
                } catch (NoSuchMethodException e) {
                    // not declared along this way
                }
            }
            if (c.getSuperclass() != null) {
                pending.add(c.getSuperclass());
            }
            pending.addAll(List.of(c.getInterfaces()));
        }
        return null;
    }

    /** Whether this module may call an instance method (canAccess wants an object of the class). */
    private static boolean canAccessInstance(Method m) {
        Class<?> declarer = m.getDeclaringClass();
        Module module = declarer.getModule();
        return Modifier.isPublic(m.getModifiers())
                && module.isExported(declarer.getPackageName(), Members.class.getModule())
                && publicAllTheWay(declarer);
    }

    /** Whether a class and every class it is nested in are public. */
    private static boolean publicAllTheWay(Class<?> c) {
        for (Class<?> k = c; k != null; k = k.getDeclaringClass()) {
            if (!Modifier.isPublic(k.getModifiers())) {
                return false;
            }
        }
        return true;
    }

    /**
     * Whether the class that declares a member lets a script use it on {@code type}, or an
     * entry {@code CLASS#MEMBER} names it.
     */
    private boolean declarerAllowed(Method m, Class<?> type, boolean exported) {
        Class<?> declarer = m.getDeclaringClass();
        if (declarer == Object.class) {
            return OBJECT_METHODS.contains(signature(m))
                    && (exported || access.allows(type) || access.hasMemberEntry(type, m.getName()));
        }
        return memberAllowed(declarer, type, exported, m.getName());
    }

    private boolean memberAllowed(Class<?> declarer, Class<?> type, boolean exported, String name) {
        return classAllowed(declarer, type, exported) || access.hasMemberEntry(declarer, name)
                || access.hasMemberEntry(type, name);
    }

    private boolean classAllowed(Class<?> declarer, Class<?> type, boolean exported) {
        if (access.allows(declarer)) {
            return true;
        }
        // An exported object offers what its own class declares, and what the application's
        // classes above it declare; the JDK's classes above it only where they are allowed.
        return exported && (declarer == type || !isJdkClass(declarer));
    }

    private static boolean isJdkClass(Class<?> c) {
        ClassLoader loader = c.getClassLoader();
        return loader == null || loader == ClassLoader.getPlatformClassLoader();
    }

    /** The public constructors of a class that a script may call. */
    List<Constructor<?>> constructors(Class<?> type) {
        List<Constructor<?>> all = constructorCache.get(type);
        if (all == null) {
            all = new ArrayList<>();
            if (!Modifier.isAbstract(type.getModifiers())) {
                for (Constructor<?> c : type.getConstructors()) {
                    if (!c.isSynthetic() && c.canAccess(null)) {
                        all.add(c);
                    }
                }
            }
            all = List.copyOf(all);
            constructorCache.put(type, all);
        }
        return all;
    }

    /**
     * The public field of that name that a script may use: a static one of {@code type}, or an
     * instance one of an object seen as {@code type}; null when there is none.
     */
    Field field(Class<?> type, boolean statics, boolean exported, String name) {
        Field f;
        try {
            f = type.getField(name);
        } catch (NoSuchFieldException e) {
            return null;
        }
        Class<?> declarer = f.getDeclaringClass();
        if (Modifier.isStatic(f.getModifiers()) != statics || !publicAllTheWay(declarer)
                || !declarer.getModule().isExported(declarer.getPackageName(), Members.class.getModule())
                || !memberAllowed(declarer, type, exported, name)) {
            return null;
        }
        return f;
    }

    /** A member's name and parameter types, as {@code max(int, int)}. */
    static String signature(Executable e) {
        StringBuilder b = new StringBuilder(e instanceof Constructor ? e.getDeclaringClass().getName() : e.getName());
        b.append('(');
        Class<?>[] types = e.getParameterTypes();
        for (int i = 0; i < types.length; i++) {
            if (i > 0) {
                b.append(", ");
            }
            if (e.isVarArgs() && i == types.length - 1) {
                b.append(types[i].getComponentType().getTypeName()).append("...");
            } else {
                b.append(types[i].getTypeName());
            }
        }
        return b.append(')').toString();
    }

    /** A member as {@code info methods} lists it: {@code static int max(int, int)}. */
    static String describe(Executable e) {
        String s = signature(e);
        if (e instanceof Method m) {
            s = (Modifier.isStatic(m.getModifiers()) ? "static " : "") + m.getReturnType().getTypeName() + " " + s;
        }
        return s;
    }
}
