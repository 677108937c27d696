/**
 * A {@code javax.script} engine for Tcl, registered for {@link javax.script.ScriptEngineManager}
 * under the names {@code tcl} and {@code Tcl}, the extension {@code tcl} and the MIME type
 * {@code text/x-tcl} ({@link com.korval.tcl.script.TclScriptEngineFactory}).
 *
 * <p>Each engine ({@link com.korval.tcl.script.TclScriptEngine}) owns a Tcl interpreter on a
 * thread of its own, so any thread may use it, several at once; a Tcl error is a
 * {@link javax.script.ScriptException} with the file name and line. Close an engine (it is
 * {@link AutoCloseable}) to end its thread.
 */
package com.korval.tcl.script;
