package com.korval.tcl.internal;

import java.util.Objects;

/**
 * The exception a Java command threw, kept so that the error which ends an evaluation can name
 * it as its cause.
 *
 * <p>Back out: the last failure of the outermost entry call is kept with the message and the
 * code it gave Tcl. An error that ends the evaluation with that very message and code is the
 * same error, passed up by the script (or caught and raised again with its code unchanged):
 * the exception the command threw is then its cause.
 */
public final class CommandFailures {
    private Throwable lastThrown;
    private String lastMessage;
    private String lastCode;

    /** Forgets the failures of an earlier entry call. */
    public void clear() {
        lastThrown = null;
        lastMessage = null;
        lastCode = null;
    }

    /**
     * Notes the failure of a command as the last.
     *
     * @param thrown what the command threw
     * @param message the message Tcl's error got
     * @param code the error code Tcl's error got
     */
    public void note(Throwable thrown, String message, String code) {
        lastThrown = thrown;
        lastMessage = message;
        lastCode = code;
    }

    /**
     * The exception behind an evaluation's error.
     *
     * @param error whether the evaluation ended in an error
     * @param result the evaluation's result, the error's message
     * @param errorCode the error's {@code -errorcode}, or null
     * @return the exception, or {@code null} when no command threw it
     */
    public Throwable causeOf(boolean error, String result, String errorCode) {
        if (lastThrown == null || !error || !result.equals(lastMessage) || !Objects.equals(errorCode, lastCode)) {
            return null;
        }
        return lastThrown;
    }
}
