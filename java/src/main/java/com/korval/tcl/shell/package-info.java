/**
 * The Tcl shell on the JVM ({@link com.korval.tcl.shell.TclShell}): the jar's and the module's
 * main class, run as {@code java -jar} or {@code java -m com.korval.tcl}, or through
 * {@code scripts/tcl-shell}. A program, not API: the module does not export this package.
 */
package com.korval.tcl.shell;
