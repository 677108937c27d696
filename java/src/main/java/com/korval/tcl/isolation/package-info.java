/**
 * Scripts from strangers in a process of their own: {@link com.korval.tcl.isolation.IsolatedSandbox}
 * runs Tcl's safe interpreter in a worker process behind the operating system's walls (memory,
 * no files, no programs, no network), so that a crash, a panic, running out of memory or a C
 * command that never returns ends the worker, not the JVM.
 *
 * <p>This package uses {@link com.korval.tcl.interpreter}'s types (results, limits, commands,
 * exceptions); that package knows nothing of this one. The conventions are that package's.
 */
package com.korval.tcl.isolation;
