/**
 * One Tcl 8.6 interpreter per {@link com.korval.tcl.interpreter.NativeTclWrapper}, driven from
 * Java on the thread that made it, or from any thread through
 * {@link com.korval.tcl.interpreter.TclThread}.
 *
 * <p><b>Conventions of this package and of {@link com.korval.tcl.interpreter.parser}.</b>
 * <ul>
 *   <li>Absent is {@code null}: a method that may find nothing returns {@code null} and says
 *       when ({@code getVar} of a variable that cannot be read, {@code splitList} of a text
 *       that is no list, {@code TclResult.errorInfo()} of a result without it). No method
 *       returns {@code Optional} but the getters of {@link com.korval.tcl.interpreter.Limits},
 *       whose bounds are optional settings.</li>
 *   <li>A {@code null} argument is refused with a {@link NullPointerException} whose message
 *       names the parameter: {@code "script must not be null"}.</li>
 *   <li>Tcl's errors are data ({@link com.korval.tcl.interpreter.NativeTclWrapper.TclResult})
 *       or a {@link com.korval.tcl.interpreter.TclException} where a method promises a result;
 *       a script's {@code exit} is a {@link com.korval.tcl.interpreter.TclExitException},
 *       which is no {@code TclException}; misuse (a closed interpreter, another thread) is an
 *       {@link IllegalStateException}.</li>
 * </ul>
 */
package com.korval.tcl.interpreter;
