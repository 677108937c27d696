package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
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

/** The launcher that names the shell as Tcl's executable: its text, and its file in the cache. */
class ShellLauncherTest {

    private static final String JAVA = "/jdk/bin/java";

    /** The exec line of the launcher for a command line (words split at '|'), run from /here. */
    private static String exec(String commandLine, int programArgs) {
        String text = ShellLauncher.text(Arrays.asList(commandLine.split("\\|")), programArgs, "/here", JAVA);
        if (text == null) {
            return null;
        }
        String[] lines = text.split("\n");
        return lines[lines.length - 1];
    }

    /** Command lines (words split at '|'), the number of the program's arguments, the exec line. */
    static Stream<Arguments> commandLines() {
        return Stream.of(
            // A relative jar, the JVM's options kept, the program's arguments left for "$@".
            Arguments.of("java|-Xss2m|-jar|build/t.jar|a.tcl|x", 2,
                "exec '/jdk/bin/java' '-Xss2m' \"-Dkorval.shell.stdinIsTerminal=$t\" '-jar' '/here/build/t.jar' \"$@\""),
            // The shell's word on standard input and the archive-making options are left out.
            Arguments.of("java|-Dkorval.shell.stdinIsTerminal=1|-XX:DumpLoadedClassList=c|-jar|/b/t.jar", 0,
                "exec '/jdk/bin/java' \"-Dkorval.shell.stdinIsTerminal=$t\" '-jar' '/b/t.jar' \"$@\""),
            // A class path (relative entries and an empty one made absolute) and a main class.
            Arguments.of("java|-cp|lib/*::/abs/x.jar|-Da=it's|com.example.Main|s.tcl", 1,
                "exec '/jdk/bin/java' '-cp' '/here/lib/*:/here:/abs/x.jar' '-Da=it'\\''s'"
                    + " \"-Dkorval.shell.stdinIsTerminal=$t\" 'com.example.Main' \"$@\""),
            // A module from a module path, given both ways, and an argument file.
            Arguments.of("java|--module-path=mods|-p|m2|@opts|--add-modules|x.y|-m|com.korval.tcl", 0,
                "exec '/jdk/bin/java' '--module-path=/here/mods' '-p' '/here/m2' '@/here/opts' '--add-modules' 'x.y'"
                    + " \"-Dkorval.shell.stdinIsTerminal=$t\" '-m' 'com.korval.tcl' \"$@\""),
            Arguments.of("java|--module=com.korval.tcl/com.korval.tcl.shell.TclShell|-", 1,
                "exec '/jdk/bin/java' \"-Dkorval.shell.stdinIsTerminal=$t\""
                    + " '--module=com.korval.tcl/com.korval.tcl.shell.TclShell' \"$@\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("commandLines")
    void runsTheSameProgramWithItsOwnArguments(String commandLine, int programArgs, String expected) {
        assertEquals(expected, exec(commandLine, programArgs));
    }

    @ParameterizedTest(name = "{0} with {1} arguments")
    @CsvSource(delimiter = ';', value = {
        "java|-jar|t.jar|a|b; 1",       // more words than the program was given
        "java|-jar|t.jar; 1",           // fewer
        "java|-cp|x.jar; 0",            // no main class
        "java|-Xss2m; 0",
        "launcher|Main|a|b; 3",         // the program's main called from another main
    })
    void writesNoneForACommandLineOfAnotherForm(String commandLine, int programArgs) {
        assertNull(exec(commandLine, programArgs));
    }

    @Test
    void isWrittenOwnerOnlyOnceAndReplacedWhenItsTextDiffers(@TempDir Path cache) throws Exception {
        Path folder = Files.createDirectory(cache.resolve("mirn-tcl-bridge"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        String text = "#!/bin/sh\nexec true \"$@\"\n";
        Path file = ShellLauncher.place(folder, text);
        assertEquals("tcl-shell-" + ShellLauncher.digest(text.getBytes(StandardCharsets.ISO_8859_1)),
                file.getFileName().toString());
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        assertEquals(text, Files.readString(file));
        assertEquals(List.of(file), list(folder), "nothing else is left in the folder");

        FileTime written = FileTime.fromMillis(1_000_000);
        Files.setLastModifiedTime(file, written);
        assertEquals(file, ShellLauncher.place(folder, text));
        assertEquals(written, Files.getLastModifiedTime(file), "a file with the text is used as it is");

        for (String mode : new String[] {"rwxrwxrwx", "rw-------"}) {
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(mode));
            ShellLauncher.place(folder, text);
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)), mode);
        }
        Files.writeString(file, text.replace("true", "false"));
        ShellLauncher.place(folder, text);
        assertEquals(text, Files.readString(file), "a file of other text is replaced");

        String other = text.replace("true", "echo");
        assertNotEquals(file, ShellLauncher.place(folder, other), "another text, another name");
        assertTrue(Files.exists(file));
    }

    private static List<Path> list(Path folder) throws Exception {
        try (var files = Files.list(folder)) {
            return files.toList();
        }
    }
}
