package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.Map;

/**
 * A Tcl evaluation that did not complete normally, with all that Tcl said about it.
 *
 * <p>Thrown by {@link NativeTclWrapper#evalOrThrow(String)}. A Java command may throw one too:
 * its message becomes the Tcl error's result.
 *
 * <p>A script's {@code exit} is no error and throws {@link TclExitException} instead, which is
 * not a subclass: catching this type handles errors only.
 */
public class TclException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final transient TclResult tclResult;

    /** An exception describing a finished evaluation. */
    public TclException(TclResult result) {
        super(result.result());
        this.tclResult = result;
    }

    /** An exception raised by Java code with the given message as the Tcl error's result. */
    public TclException(String message) {
        super(message);
        this.tclResult = null;
    }

    /** The completion code; {@link NativeTclWrapper#TCL_ERROR} for one raised by Java. */
    public int code() {
        return tclResult == null ? NativeTclWrapper.TCL_ERROR : tclResult.code();
    }

    /** The evaluation's result, or {@code null} for an exception raised by Java code. */
    public TclResult tclResult() {
        return tclResult;
    }

    /** The return options of the error, in Tcl's order; empty when there are none. */
    public Map<String, String> returnOptions() {
        return tclResult == null ? Map.of() : tclResult.returnOptions();
    }

    /** Tcl's {@code -errorinfo}, or {@code null}. */
    public String errorInfo() {
        return tclResult == null ? null : tclResult.errorInfo();
    }

    /** Tcl's {@code -errorcode}, or {@code null}. */
    public String errorCode() {
        return tclResult == null ? null : tclResult.errorCode();
    }
}
