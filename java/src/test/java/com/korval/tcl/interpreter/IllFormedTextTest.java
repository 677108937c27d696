package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A Tcl value can hold bytes that are no UTF-8 (here made with "encoding convertfrom identity").
 * Every way a value comes back to Java decodes them by one rule: each maximal ill-formed subpart
 * becomes one U+FFFD, a four-byte character a surrogate pair.
 */
class IllFormedTextTest extends WithInterpreter {

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "overlong C1 BF          | \\xc1\\xbf         | fffd fffd",
        "overlong three bytes    | \\xe0\\x80\\xaf    | fffd fffd fffd",
        "start cut at the end    | a\\xe6\\x97        | 61 fffd",
        "start cut by ascii      | \\xe6\\x97z        | fffd 7a",
        "stray continuation      | a\\x80b            | 61 fffd 62",
        "four bytes              | \\xf0\\x9f\\x98\\x80 | d83d de00",
        "C0 80                   | a\\xc0\\x80        | 61 0",
    })
    void illFormedBytesComeBackByOneRule(String name, String bytes, String units) {
        StringBuilder expected = new StringBuilder();
        for (String unit : units.split(" ")) {
            expected.append((char) Integer.parseInt(unit, 16));
        }
        String want = expected.toString();
        tcl.evalOrThrow("set raw [encoding convertfrom identity " + bytes + "]");
        List<String> words = new ArrayList<>();
        tcl.registerCommand("take", w -> {
            words.add(w[1]);
            return "";
        });
        assertEquals(want, tcl.eval("set raw").result(), name);
        assertEquals(want, tcl.getVar("raw"), name);
        tcl.evalOrThrow("take $raw");
        assertEquals(List.of(want), words, name);
    }
}
