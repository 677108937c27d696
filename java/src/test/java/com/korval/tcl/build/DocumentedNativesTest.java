package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Set;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The documentation's tables of the natives beyond the library's original 22 (README.md, in
 * short, and docs/architecture.md, in full) name exactly the natives that the two Java classes
 * declare besides those 22: a native added without its reason, or a row left behind by a
 * native that went, fails here.
 */
class DocumentedNativesTest {

    /** The natives of the library's original contract, as Class.method. */
    private static final Set<String> ORIGINAL = Set.of(
            "NativeTclWrapper.initIds0", "NativeTclWrapper.createInterpreter0",
            "NativeTclWrapper.deleteInterpreter0", "NativeTclWrapper.eval1", "NativeTclWrapper.getVar0",
            "NativeTclWrapper.setVar0", "NativeTclWrapper.registerProc1", "NativeTclWrapper.unregisterProc1",
            "NativeTclWrapper.registerTrace0", "NativeTclWrapper.unregisterTrace0",
            "NativeTclWrapper.setupTclOutputChannel0", "NativeTclWrapper.doOneEvent0",
            "NativeTclWrapper.queueEvent0", "NativeTclWrapper.queueEvent1",
            "NativeTclParser.initIds0", "NativeTclParser.deleteInterpreter0", "NativeTclParser.parseScript0",
            "NativeTclParser.parseExpr0", "NativeTclParser.parseQuotedString0", "NativeTclParser.parseBraces0",
            "NativeTclParser.splitList0", "NativeTclParser.mergeList0");

    private static final String SECTION = "## Natives beyond the original 22";
    /** A row's first cell: {@code | `Class.method` |}. */
    private static final Pattern ROW = Pattern.compile("(?m)^\\| `(\\w+\\.\\w+)` \\|");

    static Set<String> declaredBeyondTheOriginal() {
        Set<String> natives = new TreeSet<>();
        for (Class<?> cls : new Class<?>[] {NativeTclWrapper.class, NativeTclParser.class}) {
            for (Method m : cls.getDeclaredMethods()) {
                String name = cls.getSimpleName() + "." + m.getName();
                if (Modifier.isNative(m.getModifiers()) && !ORIGINAL.contains(name)) {
                    natives.add(name);
                }
            }
        }
        return natives;
    }

    @ParameterizedTest
    @ValueSource(strings = {"README.md", "docs/architecture.md"})
    void theTableNamesEveryNativeBeyondTheOriginal22(String doc) throws IOException {
        String text = Files.readString(TestSupport.sourceDir().resolve(doc), StandardCharsets.UTF_8);
        int start = text.indexOf("\n" + SECTION + "\n");
        assertTrue(start >= 0, doc + " has no section \"" + SECTION + "\"");
        int end = text.indexOf("\n## ", start + 1);
        Matcher row = ROW.matcher(text.substring(start, end < 0 ? text.length() : end));
        Set<String> listed = new TreeSet<>();
        while (row.find()) {
            listed.add(row.group(1));
        }
        assertEquals(declaredBeyondTheOriginal(), listed, "the natives beyond the original 22 in " + doc);
    }
}
