package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every relative link of the documentation resolves: the file or folder it names exists, and an
 * anchor ({@code #...}) names a heading of the Markdown file it points into, by the rule that
 * turns a heading into its anchor on the usual Markdown hosts. Links to other sites are not
 * followed; links inside code (fenced blocks, inline code) are no links.
 */
class DocLinksTest {

    private static final Pattern FENCE = Pattern.compile("(?m)^[ \\t]*```.*?^[ \\t]*```[^\\n]*$", Pattern.DOTALL);
    private static final Pattern INLINE_CODE = Pattern.compile("`[^`\\n]*`");
    /** An inline link or image, {@code [text](target)} or {@code [text](target "title")}. */
    private static final Pattern INLINE_LINK = Pattern.compile("\\]\\(\\s*<?([^)\\s>]*)>?(?:\\s+\"[^\"]*\")?\\s*\\)");
    /** A reference definition, {@code [name]: target}. */
    private static final Pattern REFERENCE = Pattern.compile("(?m)^ {0,3}\\[[^\\]]+\\]:\\s*<?(\\S+?)>?(?:\\s.*)?$");
    private static final Pattern HEADING = Pattern.compile("(?m)^ {0,3}#{1,6}[ \\t]+(.*?)(?:[ \\t]+#+)?[ \\t]*$");
    private static final Pattern SCHEME = Pattern.compile("^[A-Za-z][A-Za-z0-9+.-]*:");

    /** The documentation: README.md, CHANGELOG.md, docs/*.md and bench/README.md. */
    static Stream<Path> documents() throws IOException {
        Path root = TestSupport.sourceDir();
        List<Path> docs = new ArrayList<>(List.of(root.resolve("README.md"), root.resolve("CHANGELOG.md"),
                root.resolve("bench/README.md")));
        try (Stream<Path> pages = Files.list(root.resolve("docs"))) {
            pages.filter(p -> p.toString().endsWith(".md")).sorted().forEach(docs::add);
        }
        return docs.stream();
    }

    /** The text without code, where nothing is a link or a heading. */
    static String withoutCode(String markdown) {
        String text = FENCE.matcher(markdown).replaceAll("");
        return INLINE_CODE.matcher(text).replaceAll("");
    }

    /** The link targets of a Markdown text, in order. */
    static List<String> links(String markdown) {
        String text = withoutCode(markdown);
        List<String> found = new ArrayList<>();
        for (Pattern p : List.of(INLINE_LINK, REFERENCE)) {
            Matcher m = p.matcher(text);
            while (m.find()) {
                found.add(m.group(1));
            }
        }
        return found;
    }

    /**
     * The anchors of a Markdown text's headings: the heading's text as shown (code and link
     * markup dropped), lower case, without punctuation other than '-' and '_', blanks as '-';
     * a repeated anchor gets "-1", "-2" ... in order.
     */
    static Set<String> anchors(String markdown) {
        Set<String> anchors = new LinkedHashSet<>();
        Map<String, Integer> seen = new HashMap<>();
        Matcher m = HEADING.matcher(FENCE.matcher(markdown).replaceAll(""));
        while (m.find()) {
            String shown = m.group(1).replaceAll("\\[([^\\]]*)\\]\\([^)]*\\)", "$1");
            String slug = shown.toLowerCase(Locale.ROOT)
                    .replaceAll("[^\\p{L}\\p{M}\\p{N}\\p{Pc} -]", "")
                    .replace(' ', '-');
            int n = seen.merge(slug, 1, Integer::sum);
            anchors.add(n == 1 ? slug : slug + "-" + (n - 1));
        }
        return anchors;
    }

    /** What is wrong with each relative link of a document: none when all resolve. */
    static List<String> brokenLinks(Path doc, String markdown) throws IOException {
        List<String> broken = new ArrayList<>();
        for (String target : links(markdown)) {
            if (SCHEME.matcher(target).find()) {
                continue;                                        // another site, or mail
            }
            int hash = target.indexOf('#');
            String file = hash < 0 ? target : target.substring(0, hash);
            String anchor = hash < 0 ? null : target.substring(hash + 1);
            Path to = file.isEmpty() ? doc : doc.getParent().resolve(file).normalize();
            if (!file.isEmpty() && !Files.exists(to)) {
                broken.add(target + ": no such file or folder");
            } else if (anchor != null) {
                if (!to.toString().endsWith(".md")) {
                    broken.add(target + ": an anchor into a file that is no Markdown");
                } else if (!anchors(file.isEmpty() ? markdown : Files.readString(to, StandardCharsets.UTF_8))
                        .contains(anchor)) {
                    broken.add(target + ": no heading with the anchor #" + anchor + " in " + to.getFileName());
                }
            }
        }
        return broken;
    }

    @ParameterizedTest
    @MethodSource("documents")
    void everyRelativeLinkResolves(Path doc) throws IOException {
        assertTrue(Files.isRegularFile(doc), doc + " is missing");
        String markdown = Files.readString(doc, StandardCharsets.UTF_8);
        assertEquals(List.of(), brokenLinks(doc, markdown), "broken links in " + doc);
    }

    @Test
    void theReadmeLinksItsPages() throws IOException {
        String readme = Files.readString(TestSupport.sourceDir().resolve("README.md"), StandardCharsets.UTF_8);
        List<String> links = links(readme);
        try (Stream<Path> pages = Files.list(TestSupport.sourceDir().resolve("docs"))) {
            for (Path page : pages.filter(p -> p.toString().endsWith(".md")).toList()) {
                String name = "docs/" + page.getFileName();
                assertTrue(links.stream().anyMatch(l -> l.equals(name) || l.startsWith(name + "#")),
                        "README.md does not link " + name);
            }
        }
    }

    /** The checker itself, on a small document: what it must find and what it must leave. */
    @Test
    void findsBrokenLinksAndAnchorsAndSkipsCode() throws IOException {
        Path doc = TestSupport.sourceDir().resolve("docs/fixture.md");
        String markdown = String.join("\n",
                "# Title",
                "## Scripting engine (`javax.script`)",
                "## Tcl's parser",
                "## Tcl's parser",
                "[ok](#title) [ok](#scripting-engine-javaxscript) [ok](#tcls-parser-1)",
                "[ok](../README.md#examples) [ok](../examples/) [ok](https://example.org/#x)",
                "[bad](#no-such) [bad](missing.md) [bad](../README.md#nowhere)",
                "`[code](nowhere.md)`",
                "```",
                "[code](nowhere.md)",
                "## Not a heading",
                "```",
                "- a list item with code",
                "  ```",
                "  [code](nowhere.md)",
                "  ```",
                "[bad](#not-a-heading)",
                "[ref]: ../no/such/file.md",
                "");
        assertEquals(List.of(
                "#no-such: no heading with the anchor #no-such in fixture.md",
                "missing.md: no such file or folder",
                "../README.md#nowhere: no heading with the anchor #nowhere in README.md",
                "#not-a-heading: no heading with the anchor #not-a-heading in fixture.md",
                "../no/such/file.md: no such file or folder"),
                brokenLinks(doc, markdown));
    }
}
