/**
 * The {@code java} command, by which Tcl scripts drive Java objects
 * ({@link com.korval.tcl.objects.JavaObjects}), and the allow-list that says which classes and
 * objects they reach ({@link com.korval.tcl.objects.JavaAccess}).
 *
 * <p>An application gives an interpreter the command through
 * {@link com.korval.tcl.interpreter.InterpreterOptions#javaObjects} or
 * {@link com.korval.tcl.objects.JavaObjects#install}; the command then runs on that
 * interpreter's thread. A {@code JavaAccess} is a builder filled on one thread before the
 * interpreter is made. The conventions for null arguments and errors are those of
 * {@link com.korval.tcl.interpreter}.
 */
package com.korval.tcl.objects;
