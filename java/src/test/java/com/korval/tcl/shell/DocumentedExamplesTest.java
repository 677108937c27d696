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
 * The documentation's Examples sections as a reader uses them: those of README.md and of the
 * pages in docs/, wherever an example stands. Every file in examples/ is listed in one of them,
 * and each listed command prints what the section says and ends with the exit status it names.
 * (ShellTest compares the scripts with tclsh; this compares them with the documentation.)
 */
class DocumentedExamplesTest {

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

    /** A heading "Examples" at any level, up to the next heading of the same or a higher level. */
    private static final Pattern EXAMPLES_HEADING = Pattern.compile("(?m)^(#+) Examples$");

    /** The documents that may hold examples: README.md and docs/*.md. */
    static List<Path> documents() throws IOException {
        List<Path> docs = new ArrayList<>(List.of(TestSupport.sourceDir().resolve("README.md")));
        try (Stream<Path> pages = Files.list(TestSupport.sourceDir().resolve("docs"))) {
            pages.filter(p -> p.toString().endsWith(".md")).sorted().forEach(docs::add);
        }
        return docs;
    }

    /** Every Examples section of the documents, one after another. */
    static String examplesSections() throws IOException {
        StringBuilder sections = new StringBuilder();
        for (Path doc : documents()) {
            String text = Files.readString(doc, StandardCharsets.UTF_8);
            Matcher heading = EXAMPLES_HEADING.matcher(text);
            while (heading.find()) {
                Matcher next = Pattern.compile("(?m)^#{1," + heading.group(1).length() + "} ")
                        .matcher(text);
                int end = next.find(heading.end()) ? next.start() : text.length();
                sections.append(text, heading.start(), end).append('\n');
            }
        }
        return sections.toString();
    }

    static Stream<Example> examples() throws IOException {
        List<Example> found = new ArrayList<>();
        Matcher m = EXAMPLE.matcher(examplesSections());
        while (m.find()) {
            found.add(new Example(m.group(1), m.group(2), m.group(3)));
        }
        return found.stream();
    }

    /**
     * The command a reader types, as the tests run it: the shell from the tests' jar, java with
     * -Xcheck:jni, and the documentation's paths inside the source and build folders.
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
                throw new AssertionError("the documentation lists a command the test cannot run: " + command);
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
    void commandPrintsWhatTheDocumentationSays(Example example) throws Exception {
        TestSupport.Run run = TestSupport.run(asRun(example.command())).assertNoJniProblem();
        assertEquals(example.output(), run.output, example.command());
        Matcher status = EXIT_STATUS.matcher(example.prose());
        run.assertStatus(status.find() ? Integer.parseInt(status.group(1)) : 0);
    }

    @Test
    void everyExampleFileIsListedWithItsCommand() throws IOException {
        List<String> commands = examples().map(Example::command).toList();
        assertFalse(commands.isEmpty(), "no example found in an Examples section of README.md or docs/");
        Path dir = TestSupport.sourceDir().resolve("examples");
        List<String> files;
        try (Stream<Path> walk = Files.walk(dir)) {
            files = walk.filter(Files::isRegularFile)
                    .map(p -> "examples/" + dir.relativize(p).toString().replace('\\', '/'))
                    .sorted().toList();
        }
        for (String file : files) {
            assertTrue(commands.stream().anyMatch(c -> List.of(c.split(" +")).contains(file)),
                    file + " has no command in an Examples section of README.md or docs/: " + commands);
        }
    }
}
