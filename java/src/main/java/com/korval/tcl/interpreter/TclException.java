package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.util.Map;
import java.util.Objects;

/**
 * A Tcl evaluation that did not complete normally, with all that Tcl said about it.
 *
 * <p>Thrown by {@link NativeTclWrapper#evalOrThrow(String)}. A Java command may throw one too:
 * its message becomes the Tcl error's result and its {@link #errorCode()} the error's
 * {@code -errorcode}, so that a script's {@code try ... trap} can tell errors apart:
 *
 * <pre>{@code
 * tcl.registerCommand("lookup", w -> {
 *     String v = table.get(w[1]);
 *     if (v == null) {
 *         throw new TclException("no key \"" + w[1] + "\"", NativeTclParser.mergeList("MYAPP", "NOKEY", w[1]));
 *     }
 *     return v;
 * });
 * // try {lookup x} trap {MYAPP NOKEY} {msg} {...}
 * }</pre>
 *
 * <p>Any other exception that a Java command throws fails the command with the error code
 * {@code JAVA <exception class> <message>} (see {@link #javaErrorCode(Throwable)}); when that
 * error ends the evaluation, {@code evalOrThrow} throws a {@code TclException} whose cause is
 * the exception the command threw.
 *
 * <p>A script's {@code exit} is no error and throws {@link TclExitException} instead, which is
 * not a subclass: catching this type handles errors only.
 *
 * <p>Immutable; a {@link TclThread}'s future hands it to any thread.
 */
public class TclException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The evaluation described; not serialized, since a result may be large. */
    private final transient TclResult tclResult;
    /** The error code given by Java code, or {@code null} for the evaluation's own. */
    private final String errorCode;

    /**
     * An exception describing a finished evaluation; any thread may make one.
     *
     * @param result the evaluation, whose result becomes the message
     */
    public TclException(TclResult result) {
        super(result.result());
        this.tclResult = result;
        this.errorCode = null;
    }

    /**
     * An exception describing a finished evaluation that the given exception caused.
     *
     * @param result the evaluation, whose result becomes the message
     * @param cause what made the evaluation fail (a Java command's exception), or {@code null}
     */
    public TclException(TclResult result, Throwable cause) {
        super(result.result(), cause);
        this.tclResult = result;
        this.errorCode = null;
    }

    /**
     * An exception raised by Java code with the given message as the Tcl error's result; from a
     * Java command, its error code is {@code JAVA com.korval.tcl.interpreter.TclException
     * <message>}.
     *
     * @param message the error's message
     */
    public TclException(String message) {
        super(message);
        this.tclResult = null;
        this.errorCode = null;
    }

    /**
     * An exception raised by Java code with a message and the Tcl error code a Java command
     * fails with, a Tcl list such as {@code "MYAPP NOKEY k"} (make one with
     * {@link NativeTclParser#mergeList(String...)}).
     *
     * @param message the error's message
     * @param errorCode the error code, a Tcl list
     * @throws NullPointerException when the error code is null
     */
    public TclException(String message, String errorCode) {
        this(message, errorCode, null);
    }

    /**
     * An exception raised by Java code with a message, an error code and the exception that
     * caused the error.
     *
     * @param message the error's message
     * @param errorCode the error code, a Tcl list
     * @param cause what caused the error, or {@code null}
     * @throws NullPointerException when the error code is null
     */
    public TclException(String message, String errorCode, Throwable cause) {
        super(message, cause);
        this.tclResult = null;
        this.errorCode = Objects.requireNonNull(errorCode, "errorCode must not be null");
    }

    /**
     * The error code a Java command fails with for an exception: the list {@code JAVA}, the
     * exception's class name and its message (empty when it has none). Any thread may call it.
     *
     * @param t the exception
     * @return the error code, a Tcl list
     */
    public static String javaErrorCode(Throwable t) {
        String message = t.getMessage();
        return NativeTclParser.mergeList("JAVA", t.getClass().getName(), message == null ? "" : message);
    }

    /**
     * The exception to give Tcl for one a Java command threw: the command's own
     * {@code TclException} when it gave an error code, else one with the message of
     * {@code thrown}, its {@link #javaErrorCode(Throwable)} and {@code thrown} as the cause.
     */
    static TclException ofCommand(Throwable thrown) {
        if (thrown instanceof TclException && ((TclException) thrown).errorCode() != null) {
            return (TclException) thrown;
        }
        return new TclException(thrown.getMessage(), javaErrorCode(thrown), thrown);
    }

    /**
     * The evaluation's completion code.
     *
     * @return the code; {@link NativeTclWrapper#TCL_ERROR} for an exception raised by Java code
     */
    public int code() {
        return tclResult == null ? NativeTclWrapper.TCL_ERROR : tclResult.code();
    }

    /**
     * The evaluation this exception describes.
     *
     * @return its result, or {@code null} for an exception raised by Java code
     */
    public TclResult tclResult() {
        return tclResult;
    }

    /**
     * The return options of the error.
     *
     * @return the options in Tcl's order, unmodifiable; empty when there are none
     */
    public Map<String, String> returnOptions() {
        return tclResult == null ? Map.of() : tclResult.returnOptions();
    }

    /**
     * The error's stack trace as Tcl wrote it.
     *
     * @return Tcl's {@code -errorinfo}, or {@code null} when there is none
     */
    public String errorInfo() {
        return tclResult == null ? null : tclResult.errorInfo();
    }

    /**
     * The line of the evaluated script on which the failing command stands, as
     * {@link TclResult#scriptLine()} tells it.
     *
     * @return the line, or -1 when unknown or there is no result
     */
    public int scriptLine() {
        return tclResult == null ? -1 : tclResult.scriptLine();
    }

    /**
     * The file of {@link #scriptLine()} when the failing command stands in a sourced file.
     *
     * @return the file's name as the script gave it, or null
     */
    public String scriptFile() {
        return tclResult == null ? null : tclResult.scriptFile();
    }

    /**
     * The error code: the one given to the constructor, else Tcl's {@code -errorcode} of the
     * evaluation, else {@code null}.
     *
     * @return the error code, a Tcl list, or {@code null}
     */
    public String errorCode() {
        if (errorCode != null) {
            return errorCode;
        }
        return tclResult == null ? null : tclResult.errorCode();
    }
}
