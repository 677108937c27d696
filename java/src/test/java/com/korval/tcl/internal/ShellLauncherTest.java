package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The launcher that names the shell as Tcl's executable: what it runs, and its file in the cache. */
class ShellLauncherTest {

    /** The words a launcher hands java for a command line (words split at '|'), run from /here. */
    private static String words(String commandLine, int programArgs) {
        List<String> words = ShellLauncher.words(Arrays.asList(commandLine.split("\\|")), programArgs, "/here");
        return words == null ? null : String.join("|", words);
    }

    /** Command lines, the number of the program's arguments, the words the launcher keeps. */
    static Stream<Arguments> commandLines() {
        return Stream.of(
            // A relative jar, the JVM's options kept, the program's arguments left out.
            Arguments.of("java|-Xss2m|-jar|build/t.jar|a.tcl|x", 2, "-Xss2m|-jar|/here/build/t.jar"),
            // The shell's word on standard input, an earlier launcher's name and the
            // archive-making options are left out.
            Arguments.of("java|-Dkorval.shell.stdinIsTerminal=1|-Dkorval.shell.launcher=/l|-XX:DumpLoadedClassList=c"
                + "|-jar|/b/t.jar", 0, "-jar|/b/t.jar"),
            // A class path (relative entries and an empty one made absolute) and a main class.
            Arguments.of("java|-cp|lib/*::/abs/x.jar|-Da=it's \"so\"|com.example.Main|s.tcl", 1,
                "-cp|/here/lib/*:/here:/abs/x.jar|-Da=it's \"so\"|com.example.Main"),
            // A module from a module path, given both ways, and an argument file.
            Arguments.of("java|--module-path=mods|-p|m2|@opts|--add-modules|x.y|-m|com.korval.tcl", 0,
                "--module-path=/here/mods|-p|/here/m2|@/here/opts|--add-modules|x.y|-m|com.korval.tcl"),
            Arguments.of("java|--module=com.korval.tcl/com.korval.tcl.shell.TclShell|-", 1,
                "--module=com.korval.tcl/com.korval.tcl.shell.TclShell"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("commandLines")
    void runsTheSameProgramWithoutItsArguments(String commandLine, int programArgs, String expected) {
        assertEquals(expected, words(commandLine, programArgs));
    }

    @ParameterizedTest(name = "{0} with {1} arguments")
    @CsvSource(delimiter = ';', value = {
        "java|-jar|t.jar|a|b; 1",       // more words than the program was given
        "java|-jar|t.jar; 1",           // fewer
        "java|-cp|x.jar; 0",            // no main class
        "java|-Xss2m; 0",
        "launcher|Main|a|b; 3",         // the program's main called from another main
    })
    void keepsNoneForACommandLineOfAnotherForm(String commandLine, int programArgs) {
        assertNull(words(commandLine, programArgs));
    }

    @Test
    void isAnArgumentFileThatJavaRunsAndNamesItself() {
        Path file = Path.of("/c/tcl-shell-1");
        assertEquals("#!/jdk/bin/java @/c/tcl-shell-1\n", ShellLauncher.text("/jdk/bin/java",
                List.of("-jar", "/t.jar"), file).lines().findFirst().orElseThrow() + "\n");
        assertEquals(List.of("\"-Xss2m\"", "\"-Da=\\\\ \\\"q\\\"\\n#\"", "\"-Dkorval.shell.launcher=/c/tcl-shell-1\"",
                "\"-jar\"", "\"/t.jar\""), ShellLauncher.text("/jdk/bin/java",
                List.of("-Xss2m", "-Da=\\ \"q\"\n#", "-jar", "/t.jar"), file).lines().filter(l -> !l.startsWith("#")).toList());
        assertEquals(List.of("\"-Dkorval.shell.launcher=/c/tcl-shell-1\"", "\"Main\""),
                ShellLauncher.text("/j", List.of("Main"), file).lines().filter(l -> !l.startsWith("#")).toList());
    }

    @Test
    void isWrittenOwnerOnlyOnceAndReplacedWhenItsTextDiffers(@TempDir Path cache) throws Exception {
        Path folder = Files.createDirectory(cache.resolve("mirn-tcl-bridge"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        List<String> words = List.of("-jar", "/t.jar");
        Path file = ShellLauncher.place(folder, "/jdk/bin/java", words);
        String text = ShellLauncher.text("/jdk/bin/java", words, file);
        assertTrue(file.getFileName().toString().matches("tcl-shell-[0-9a-f]{16}"), file.toString());
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        assertEquals(text, Files.readString(file));
        assertEquals(List.of(folder.resolve(CacheUse.FOLDER), file), list(folder),
                "nothing else is left in the folder but the record of its use");

        FileTime written = FileTime.fromMillis(1_000_000);
        Files.setLastModifiedTime(file, written);
        assertEquals(file, ShellLauncher.place(folder, "/jdk/bin/java", words));
        assertEquals(written, Files.getLastModifiedTime(file), "a file with the text is used as it is");

        for (String mode : new String[] {"rwxrwxrwx", "rw-------"}) {
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(mode));
            ShellLauncher.place(folder, "/jdk/bin/java", words);
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)), mode);
        }
        Files.writeString(file, text.replace("t.jar", "u.jar"));
        ShellLauncher.place(folder, "/jdk/bin/java", words);
        assertEquals(text, Files.readString(file), "a file of other text is replaced");

        assertNotEquals(file, ShellLauncher.place(folder, "/jdk/bin/java", List.of("-jar", "/u.jar")),
                "another program, another name");
        assertNull(ShellLauncher.place(folder, "/my jdk/bin/java", words), "the system cannot run that");
        Path deep = Files.createDirectories(folder.resolve("d".repeat(200)).resolve("mirn-tcl-bridge"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        assertNull(ShellLauncher.place(deep, "/jdk/bin/java", words), "nor a first line that long");
        assertTrue(Files.exists(file));
    }

    private static List<Path> list(Path folder) throws Exception {
        try (var files = Files.list(folder)) {
            return files.sorted().toList();
        }
    }
}
