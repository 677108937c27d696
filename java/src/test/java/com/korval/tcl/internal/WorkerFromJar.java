package com.korval.tcl.internal;

import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;

/**
 * A child JVM's program for the worker program's tests: prints where {@link WorkerProgram#path}
 * finds the worker and its mode ({@code PATH MODE}), or {@code error: MESSAGE}; given
 * {@code eval}, then evaluates {@code expr {6 * 7}} in an isolated sandbox that accepts weaker
 * walls and prints the result, with {@code --via FILE} after starting the worker as FILE (a
 * program that runs the found copy, under an emulator say).
 */
public final class WorkerFromJar {
    private WorkerFromJar() {}

    public static void main(String[] args) throws Exception {
        Path worker;
        try {
            worker = WorkerProgram.path();
        } catch (IllegalStateException e) {
            System.out.println("error: " + e.getMessage());
            return;
        }
        System.out.println(worker + " " + PosixFilePermissions.toString(Files.getPosixFilePermissions(worker)));
        if (args.length == 0) {
            return;
        }
        if (args.length > 2 && args[1].equals("--via")) {
            System.setProperty(WorkerProgram.PATH_PROPERTY, args[2]);
        }
        // What is tested is the program's packaging; the walls have tests of their own.
        IsolationOptions options = IsolationOptions.defaults().acceptWeakerWalls(true);
        evaluate(options);
        if (args[0].equals("spoil")) {
            // The copy spoiled while workers run from it (so replaced, not written to): the next
            // start finds it spoiled and writes it again. Other options than the pool's, so that
            // the sandbox starts a worker of its own rather than take a spare.
            byte[] sound = Files.readAllBytes(worker);
            byte[] spoiled = sound.clone();
            spoiled[spoiled.length / 2] ^= 1;
            Path other = Files.write(worker.resolveSibling("spoiled"), spoiled);
            Files.setPosixFilePermissions(other, PosixFilePermissions.fromString("rwx------"));
            Files.move(other, worker, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            Path again = WorkerProgram.path();
            System.out.println(again + (Arrays.equals(sound, Files.readAllBytes(again)) ? " sound" : " spoiled"));
            evaluate(options.memoryLimit(192L << 20));
        }
    }

    /** Prints what {@code expr {6 * 7}} gives in an isolated sandbox of those options. */
    private static void evaluate(IsolationOptions options) {
        try (IsolatedSandbox box = new IsolatedSandbox(options)) {
            System.out.println(box.evalOrThrow("expr {6 * 7}").result());
        }
    }
}
