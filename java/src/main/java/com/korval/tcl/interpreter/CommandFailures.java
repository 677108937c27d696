package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.Objects;

/**
 * The exceptions Java commands throw, on their way into Tcl and back out.
 *
 * <p>Into Tcl: every exception becomes a {@link TclException} carrying the error code the
 * command fails with (the native library sets it as the error's {@code -errorcode}): its own
 * code for one that has it, {@code JAVA <class> <message>} for any other.
 *
 * <p>Back out: the last failure of the outermost entry call is kept with the message and the
 * code it gave Tcl. An error that ends the evaluation with that very message and code is the
 * same error, passed up by the script (or caught and raised again with its code unchanged):
 * the exception the command threw is then its cause.
 */
final class CommandFailures {
    private Throwable lastThrown;
    private String lastMessage;
    private String lastCode;

    /** Forgets the failures of an earlier entry call. */
    void clear() {
        lastThrown = null;
        lastMessage = null;
        lastCode = null;
    }

    /** The exception to give the native library for one a command threw; noted as the last. */
    TclException failure(Throwable thrown) {
        TclException failure;
        if (thrown instanceof TclException && ((TclException) thrown).errorCode() != null) {
            failure = (TclException) thrown;
        } else {
            failure = new TclException(thrown.getMessage(), TclException.javaErrorCode(thrown), thrown);
        }
        lastThrown = thrown;
        lastMessage = failure.getMessage() == null ? "error" : failure.getMessage();
        lastCode = failure.errorCode();
        return failure;
    }

    /** The exception behind an evaluation's error, or {@code null} when no command threw it. */
    Throwable causeOf(TclResult r) {
        if (lastThrown == null || r.code() != NativeTclWrapper.TCL_ERROR
                || !r.result().equals(lastMessage) || !Objects.equals(r.errorCode(), lastCode)) {
            return null;
        }
        return lastThrown;
    }
}
