package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The README's Examples section as a reader uses it: every file in examples/ is listed there,
 * and each listed command prints what the section says and ends with the exit status it names.
 * (ShellTest compares the scripts with tclsh; this compares them with the documentation.)
 */
class ReadmeExamplesTest {

    /** One listed example: the prose before it, its command and the output shown below it. */
    record Example(String prose, String command, String output) {
        @Override
        public String toString() {
            return command;
        }
    }

    /** A command line (indented by four blanks), then a text block, after some prose. */
    private static final Pattern EXAMPLE = Pattern.compile(
            "(?s)((?:(?!```).)*?)\\n    (\\S[^\\n]*)\\n\\n```text\\n(.*?)```\\n");
    private static final Pattern EXIT_STATUS = Pattern.compile("exit\\s+status\\s+(?:is\\s+)?(\\d+)");

    static String examplesSection() throws IOException {
        String readme = Files.readString(TestSupport.sourceDir().resolve("README.md"),
                StandardCharsets.UTF_8);
        int start = readme.indexOf("\n## Examples\n");
        assertTrue(start >= 0, "README has no Examples section");
        int end = readme.indexOf("\n## ", start + 1);
        return readme.substring(start, end < 0 ? readme.length() : end);
    }

    static Stream<Example> examples() throws IOException {
        List<Example> found = new ArrayList<>();
        Matcher m = EXAMPLE.matcher(examplesSection());
        while (m.find()) {
            found.add(new Example(m.group(1), m.group(2), m.group(3)));
        }
        return found.stream();
    }

    /**
     * The command a reader types, as the tests run it: the shell from the tests' jar, java with
     * -Xcheck:jni, and the README's paths inside the source and build folders.
     */
    static List<String> asRun(String command) {
        List<String> words = List.of(command.split(" +"));
        List<String> run = new ArrayList<>();
        switch (words.get(0)) {
            case "scripts/tcl-shell":
                run.addAll(ShellTest.shell());
                break;
            case "java":
                run.addAll(List.of(TestSupport.java(), "-Xcheck:jni"));
                break;
            default:
                throw new AssertionError("the README lists a command the test cannot run: " + command);
        }
        for (String word : words.subList(1, words.size())) {
            if (word.equals("build/mirn-tcl-bridge.jar")) {
                run.add(TestSupport.jar().toString());
            } else if (word.startsWith("examples/")) {
                run.add(TestSupport.sourceDir().resolve(word).toString());
            } else {
                run.add(word);
            }
        }
        return run;
    }

    /**
     * Standard output followed by standard error is what a terminal shows for these examples,
     * which write to standard error at their end if at all.
     */
    @ParameterizedTest
    @MethodSource("examples")
    void commandPrintsWhatTheReadmeSays(Example example) throws Exception {
        TestSupport.Run run = TestSupport.run(asRun(example.command())).assertNoJniProblem();
        assertEquals(example.output(), run.output, example.command());
        Matcher status = EXIT_STATUS.matcher(example.prose());
        run.assertStatus(status.find() ? Integer.parseInt(status.group(1)) : 0);
    }

    @Test
    void everyExampleFileIsListedWithItsCommand() throws IOException {
        List<String> commands = examples().map(Example::command).toList();
        assertFalse(commands.isEmpty(), "no example found in the README's Examples section");
        Path dir = TestSupport.sourceDir().resolve("examples");
        List<String> files;
        try (Stream<Path> walk = Files.walk(dir)) {
            files = walk.filter(Files::isRegularFile)
                    .map(p -> "examples/" + dir.relativize(p).toString().replace('\\', '/'))
                    .sorted().toList();
        }
        for (String file : files) {
            assertTrue(commands.stream().anyMatch(c -> List.of(c.split(" +")).contains(file)),
                    file + " has no command in the README's Examples section: " + commands);
        }
    }
}
