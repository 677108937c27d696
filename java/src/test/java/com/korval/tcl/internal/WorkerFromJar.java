package com.korval.tcl.internal;

import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;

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
        if (args.length > 0 && args[0].equals("eval")) {
            if (args.length > 2 && args[1].equals("--via")) {
                System.setProperty(WorkerProgram.PATH_PROPERTY, args[2]);
            }
            // What is tested is the program's packaging; the walls have tests of their own.
            try (IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults().acceptWeakerWalls(true))) {
                System.out.println(box.evalOrThrow("expr {6 * 7}").result());
            }
        }
    }
}
