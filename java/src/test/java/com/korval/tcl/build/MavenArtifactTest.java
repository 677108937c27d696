package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.jar.JarFile;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The artifact com.korval:mirn-tcl-bridge as Java builds see it: the build folder's Maven
 * repository, what {@code cmake --install} lays out, and a Maven project (tests/maven-consumer)
 * built offline against either with Debian's Maven and its plugins, then run.
 */
class MavenArtifactTest {
    private static final Path DEBIAN_REPOSITORY = Path.of("/usr/share/maven-repo");
    private static final String GROUP_PATH = "com/korval/mirn-tcl-bridge";

    /** The install prefix, shared by the tests that read the installed layout. */
    @TempDir
    static Path prefix;

    private static String version;

    @BeforeAll
    static void install() throws Exception {
        assumeTrue(System.getProperty("korval.test.asanRuntime", "").isEmpty(),
                "the artifact is the same in the sanitizer run; it is checked in the plain run");
        Matcher m = Pattern.compile("project\\(mirn_tcl_jni_bridge VERSION ([0-9.]+)")
                .matcher(Files.readString(TestSupport.sourceDir().resolve("CMakeLists.txt")));
        assertTrue(m.find(), "CMakeLists.txt names the version in project()");
        version = m.group(1);
        TestSupport.run(List.of("cmake", "--install", buildDir().toString(), "--prefix", prefix.toString()))
                .assertStatus(0);
    }

    private static Path buildDir() {
        return TestSupport.jar().toAbsolutePath().getParent();
    }

    private static String base() {
        return "mirn-tcl-bridge-" + version;
    }

    /** Every file and link under a folder: relative path to "file" or "-> target". */
    private static Map<String, String> tree(Path root) throws IOException {
        Map<String, String> entries = new TreeMap<>();
        try (Stream<Path> walk = Files.walk(root)) {
            for (Path p : walk.filter(p -> !Files.isDirectory(p, LinkOption.NOFOLLOW_LINKS)).toList()) {
                entries.put(root.relativize(p).toString(),
                        Files.isSymbolicLink(p) ? "-> " + Files.readSymbolicLink(p) : "file");
            }
        }
        return entries;
    }

    @Test
    void theJarNamesTheVersionOfCMakeListsAndKeepsItsManifest() throws Exception {
        Path jar = TestSupport.jar();
        assertEquals(base() + ".jar", jar.getFileName().toString());
        assertEquals(Path.of(base() + ".jar"),
                Files.readSymbolicLink(buildDir().resolve("mirn-tcl-bridge.jar")), "the stable name links to it");
        try (JarFile j = new JarFile(jar.toFile())) {
            var attributes = j.getManifest().getMainAttributes();
            assertEquals(version, attributes.getValue("Implementation-Version"));
            assertEquals("com.korval.tcl.shell.TclShell", attributes.getValue("Main-Class"));
            assertEquals("ALL-UNNAMED", attributes.getValue("Enable-Native-Access"));
        }
        String pom = Files.readString(buildDir().resolve("maven-repo").resolve(GROUP_PATH)
                .resolve(version).resolve(base() + ".pom"));
        for (String element : List.of("<groupId>com.korval</groupId>", "<artifactId>mirn-tcl-bridge</artifactId>",
                "<version>" + version + "</version>", "<name>", "<description>", "<license>")) {
            assertTrue(pom.contains(element), element + " in\n" + pom);
        }
        assertFalse(pom.contains("<dependencies>"), pom);
    }

    /** The layout of Debian's /usr/share/java and /usr/share/maven-repo, under the prefix. */
    @Test
    void installLaysOutTheJarAndTheRepositoryAsDebianDoes() throws Exception {
        String v = version;
        String dir = "share/maven-repo/" + GROUP_PATH + "/";
        Map<String, String> expected = new TreeMap<>();
        expected.put("share/java/" + base() + ".jar", "file");
        expected.put("share/java/mirn-tcl-bridge.jar", "-> " + base() + ".jar");
        expected.put(dir + v + "/" + base() + ".jar", "-> ../../../../../java/" + base() + ".jar");
        for (String suffix : List.of(".jar", ".pom", "-sources.jar", "-javadoc.jar")) {
            if (!suffix.equals(".jar")) {
                expected.put(dir + v + "/" + base() + suffix, "file");
            }
            expected.put(dir + v + "/" + base() + suffix + ".sha1", "file");
            expected.put(dir + v + "/" + base() + suffix + ".md5", "file");
        }
        for (String name : List.of("maven-metadata.xml", "maven-metadata.xml.sha1", "maven-metadata.xml.md5",
                "maven-metadata-local.xml")) {
            expected.put(dir + name, "file");
        }
        assertEquals(expected, tree(prefix));
        assertEquals(Files.size(TestSupport.jar()), Files.size(prefix.resolve(dir + v + "/" + base() + ".jar")),
                "the repository's link leads to the installed jar");
    }

    /**
     * Each row: the repository (the build folder's, named by URL; or the installed one, used as
     * the local repository the way Debian's own builds use /usr/share/maven-repo) and the version
     * asked for (a range makes Maven read the repository's metadata).
     */
    @ParameterizedTest
    @CsvSource({
        "build,     url,   exact",
        "build,     url,   range",
        "installed, local, range",
    })
    void consumerBuildsOfflineAgainstTheLayoutAndRuns(String layout, String use, String ask, @TempDir Path dir)
            throws Exception {
        Path repository = layout.equals("build")
                ? buildDir().resolve("maven-repo")
                : Files.createDirectories(dir.resolve("prefix-copy"));
        if (layout.equals("installed")) {
            // A copy, so that what Maven adds to its local repository stays out of the shared prefix.
            TestSupport.run(List.of("cp", "-a", prefix.resolve("share").toString(), repository.toString()))
                    .assertStatus(0);
            repository = repository.resolve("share/maven-repo");
        }
        Path project = dir.resolve("consumer");
        TestSupport.run(List.of("cp", "-r", TestSupport.sourceDir().resolve("tests/maven-consumer").toString(),
                project.toString())).assertStatus(0);
        Path local = use.equals("local") ? repository : dir.resolve("m2");
        // Every repository but the bridge's is served by Debian's; offline, Maven still reads file: URLs.
        Path settings = dir.resolve("settings.xml");
        Files.writeString(settings, "<settings>\n"
                + "  <localRepository>" + local + "</localRepository>\n"
                + "  <offline>true</offline>\n"
                + "  <mirrors><mirror><id>debian</id><mirrorOf>*,!mirn-tcl-bridge</mirrorOf>"
                + "<url>" + DEBIAN_REPOSITORY.toUri() + "</url></mirror></mirrors>\n"
                + "</settings>\n");
        String asked = ask.equals("range") ? "[" + version + ",)" : version;
        TestSupport.run(List.of("mvn", "-B", "-q", "-f", project.resolve("pom.xml").toString(),
                "-s", settings.toString(), "-Daether.offline.protocols=file",
                "-Dbridge.repository=" + repository.toUri(), "-Dbridge.version=" + asked, "package"))
                .assertStatus(0);

        Path resolved = local.resolve(GROUP_PATH).resolve(version).resolve(base() + ".jar");
        for (String classifier : List.of("", "-sources", "-javadoc")) {
            assertTrue(Files.isRegularFile(resolved.resolveSibling(base() + classifier + ".jar")), classifier);
        }
        TestSupport.Run run = TestSupport.runJava(
                project.resolve("target/consumer-1.jar") + ":" + resolved, List.of(), "consumer.Consumer")
                .assertNoJniProblem().assertStatus(0);
        assertEquals("A-B-C\nbridge " + version + "\n", run.output);
    }
}
