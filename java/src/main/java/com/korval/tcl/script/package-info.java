/**
 * {@code javax.script} engines for Tcl, registered for {@link javax.script.ScriptEngineManager}.
 *
 * <p>{@link com.korval.tcl.script.TclScriptEngine} (names {@code tcl} and {@code Tcl}, the
 * extension {@code tcl} and the MIME type {@code text/x-tcl};
 * {@link com.korval.tcl.script.TclScriptEngineFactory}) runs full Tcl inside the application,
 * for scripts you trust: each engine owns a Tcl interpreter on a thread of its own.
 * {@link com.korval.tcl.script.SandboxedTclScriptEngine} (name {@code tcl-sandboxed};
 * {@link com.korval.tcl.script.SandboxedTclScriptEngineFactory}) runs scripts you do not trust in
 * an isolated sandbox of its own, a worker process, under limits.
 *
 * <p>Any thread may use an engine, several at once; a Tcl error is a
 * {@link javax.script.ScriptException} with the file name and line. Close an engine (it is
 * {@link AutoCloseable}) to end its thread or its worker.
 */
package com.korval.tcl.script;
