package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * The library's packages depend on each other without a cycle: a package that another one uses
 * uses nothing of that one, at any distance. The graph is read from the jar's class files (the
 * classes each one names in its constant pool), so a fully qualified name in code counts as
 * much as an import, and a name in a comment not at all.
 */
class PackageCycleTest {
    /** A class name in a constant pool entry or a descriptor; group 1 is its package. */
    private static final Pattern OUR_CLASS = Pattern.compile("com/korval/tcl((?:/[a-z0-9_]+)*)/[A-Z][\\w$]*");

    @Test
    void packagesFormNoCycle() throws IOException {
        Map<String, Set<String>> uses = packageGraph();
        assertTrue(uses.keySet().containsAll(Set.of("com.korval.tcl.interpreter",
                "com.korval.tcl.interpreter.parser", "com.korval.tcl.objects", "com.korval.tcl.script",
                "com.korval.tcl.shell", "com.korval.tcl.internal")), uses::toString);
        for (String from : uses.keySet()) {
            for (String to : uses.get(from)) {
                List<String> back = path(uses, to, from);
                assertEquals(List.of(), back, () -> from + " uses " + to + ", which leads back to it: " + back);
            }
        }
    }

    /** Each package of the jar's classes and the other packages of ours its classes name. */
    private static Map<String, Set<String>> packageGraph() throws IOException {
        Map<String, Set<String>> uses = new TreeMap<>();
        try (JarFile jar = new JarFile(TestSupport.jar().toFile())) {
            for (JarEntry entry : Collections.list(jar.entries())) {
                String name = entry.getName();
                if (!name.startsWith("com/korval/tcl/") || !name.endsWith(".class")) {
                    continue;
                }
                String from = name.substring(0, name.lastIndexOf('/')).replace('/', '.');
                Set<String> to = uses.computeIfAbsent(from, p -> new TreeSet<>());
                try (InputStream in = jar.getInputStream(entry)) {
                    for (String text : namesInConstantPool(new DataInputStream(in))) {
                        Matcher m = OUR_CLASS.matcher(text);
                        while (m.find()) {
                            to.add("com.korval.tcl" + m.group(1).replace('/', '.'));
                        }
                    }
                }
                to.remove(from);
            }
        }
        return uses;
    }

    /**
     * The texts of a class file's constant pool that name classes: its UTF-8 entries except
     * those that are only the values of string constants.
     */
    private static List<String> namesInConstantPool(DataInputStream in) throws IOException {
        in.readInt();                       // magic
        in.readUnsignedShort();             // minor version
        in.readUnsignedShort();             // major version
        int count = in.readUnsignedShort();
        String[] utf8 = new String[count];
        Set<Integer> stringValues = new HashSet<>();
        for (int i = 1; i < count; i++) {
            int tag = in.readUnsignedByte();
            switch (tag) {
                case 1 -> utf8[i] = in.readUTF();
                case 8 -> stringValues.add(in.readUnsignedShort());
                case 7, 16, 19, 20 -> in.readUnsignedShort();
                case 15 -> in.skipBytes(3);
                case 3, 4, 9, 10, 11, 12, 17, 18 -> in.skipBytes(4);
                case 5, 6 -> {
                    in.skipBytes(8);
                    i++;                    // takes two entries
                }
                default -> throw new IOException("unknown constant pool tag " + tag);
            }
        }
        List<String> names = new ArrayList<>();
        for (int i = 1; i < count; i++) {
            if (utf8[i] != null && !stringValues.contains(i)) {
                names.add(utf8[i]);
            }
        }
        return names;
    }

    /** A path of uses from one package to another, both ends included; empty when none. */
    private static List<String> path(Map<String, Set<String>> uses, String from, String to) {
        Map<String, String> cameFrom = new TreeMap<>();
        Deque<String> queue = new ArrayDeque<>(List.of(from));
        cameFrom.put(from, from);
        while (!queue.isEmpty()) {
            String p = queue.remove();
            if (p.equals(to)) {
                List<String> path = new ArrayList<>(List.of(p));
                while (!p.equals(from)) {
                    p = cameFrom.get(p);
                    path.add(0, p);
                }
                return path;
            }
            for (String next : uses.getOrDefault(p, Set.of())) {
                if (cameFrom.putIfAbsent(next, p) == null) {
                    queue.add(next);
                }
            }
        }
        return List.of();
    }
}
