package com.korval.tcl.interpreter;

import java.util.concurrent.atomic.AtomicInteger;

/**
 * A script's {@code exit} as one interpreter sees it: the replacement command that ends the
 * evaluation instead of the process, and the pending exit that every entry call of the
 * interpreter reports on its way out.
 *
 * <p>An exit is recorded whenever a {@link TclExitException} leaves a Java command of the
 * interpreter (the replacement {@code exit} throws one; so may any Java command). The native
 * library sees the same exception leave the command and cancels the interpreter's evaluations
 * with {@code -unwind}, which no {@code catch} or {@code try} stops and no script can rename
 * away. Child interpreters, at any depth, and the Thread extension's {@code thread::exit} reach
 * the interpreter's {@code exit}, and an exit that ends an event's script is no background
 * error, by the native library's doing ({@code exit_guard.cpp}); see
 * {@link InterpreterOptions#allowExit}.
 *
 * <p>Used on the interpreter's thread only.
 */
final class ScriptExit {
    /** Set when an exit was recorded, until the outermost entry call has reported it. */
    private boolean pending;
    private int status;

    /** Gives the interpreter the replacement {@code exit}. */
    void install(NativeTclWrapper tcl) {
        // A class, not a lambda: see Start-up in NativeTclWrapper.
        tcl.registerCommand("exit", new TclCommand() {
            @Override
            public String call(String[] words) {
                return exitCommand(words);
            }
        });
    }

    /** The replacement exit: checks its words as Tcl's exit does and ends the evaluation. */
    private static String exitCommand(String[] words) {
        if (words.length > 2) {
            throw new TclException("wrong # args: should be \"" + words[0] + " ?returnCode?\"");
        }
        throw new TclExitException(words.length == 2 ? parseExitStatus(words[1]) : 0);
    }

    /**
     * Exits that left a Java command while no entry call of its interpreter was in progress (an
     * event of the interpreter that another wrapper's call serviced), per thread: the entry call
     * that ends next on the thread, of whichever wrapper, reports it. Counted process-wide so
     * that the usual entry call, with none about, costs one read.
     */
    private static final ThreadLocal<TclExitException> PASSED_ON = new ThreadLocal<>();
    private static final AtomicInteger passedOnCount = new AtomicInteger();

    /**
     * Notes an exit that left a Java command of the interpreter; outsideEntryCall tells that no
     * entry call of the interpreter was in progress, so that the thread's next entry call to end
     * reports it.
     */
    void record(TclExitException exit, boolean outsideEntryCall) {
        if (outsideEntryCall) {
            if (PASSED_ON.get() == null) {
                passedOnCount.incrementAndGet();
            }
            PASSED_ON.set(exit);
            return;
        }
        record(exit);
    }

    /** Notes an exit that left a Java command of the interpreter. */
    void record(TclExitException exit) {
        pending = true;
        status = exit.status();
    }

    /** Whether an exit is recorded and not yet reported by the outermost entry call. */
    boolean isPending() {
        return pending;
    }

    /** Begins an entry call; the outermost one forgets an exit reported before. */
    void begin(int activeCalls) {
        if (activeCalls == 1) {
            pending = false;
        }
    }

    /**
     * Throws the exit recorded during the entry call that just ended: every entry call in
     * progress reports it, down to the outermost one, which clears it.
     */
    void report(int activeCalls) {
        if (passedOnCount.get() > 0) {
            TclExitException passed = PASSED_ON.get();
            if (passed != null) {
                PASSED_ON.remove();
                passedOnCount.decrementAndGet();
                record(passed);
            }
        }
        if (pending) {
            if (activeCalls == 0) {
                pending = false;
            }
            throw new TclExitException(status);
        }
    }

    /** Reads exit's status as Tcl reads an integer: optional sign, 0x, 0o, 0b or decimal. */
    static int parseExitStatus(String word) {
        String s = word.strip();
        boolean negative = false;
        if (s.startsWith("-") || s.startsWith("+")) {
            negative = s.charAt(0) == '-';
            s = s.substring(1);
        }
        int radix = 10;
        if (s.length() > 2 && s.charAt(0) == '0') {
            char p = Character.toLowerCase(s.charAt(1));
            radix = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
            if (radix != 10) {
                s = s.substring(2);
            }
        }
        try {
            if (s.isEmpty() || s.charAt(0) == '-' || s.charAt(0) == '+') {
                throw new NumberFormatException();
            }
            long value = Long.parseLong(s, radix);
            return (int) (negative ? -value : value);
        } catch (NumberFormatException e) {
            throw new TclException("expected integer but got \"" + word + "\"");
        }
    }
}
