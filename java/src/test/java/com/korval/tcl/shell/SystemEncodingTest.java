package com.korval.tcl.shell;

import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The shell's system encoding comes from LC_ALL, LC_CTYPE and LANG, as tclsh's does. */
class SystemEncodingTest {

    /** Known locales, a name only Tcl's table knows, a plain name, an unset variable. */
    @ParameterizedTest
    @ValueSource(strings = {"LANG=C.UTF-8", "LC_ALL=japanese", "LANG=C", "LC_CTYPE=iso8859-15", "LANG="})
    void takenFromTheEnvironment(String setting, @TempDir Path dir) throws Exception {
        String[] pair = setting.split("=", 2);
        Map<String, String> env = new HashMap<>(Map.of("LANG", "", "LC_ALL", "", "LC_CTYPE", ""));
        env.put(pair[0], pair[1]);
        String input = "puts [encoding system]\nputs \u00e9\u20ac\n";
        ShellTest.assertSame(ShellTest.run(ShellTest.tclsh(), dir, input, env),
                ShellTest.run(ShellTest.shell(), dir, input, env));
    }
}
