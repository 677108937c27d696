package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Warm interpreters for a server's request threads: an interpreter belongs to the thread that
 * made it, so the pool keeps one per platform thread that asks, made on its first request.
 * Between requests the pool resets it: the globals, procedures, namespaces, timers and
 * channels a request made are gone (what a request changed of what was there before it is
 * not restored; after {@link #DEFAULT_REQUESTS_PER_INTERPRETER} requests, or the number given,
 * the thread gets a fresh interpreter). Each request runs under the pool's time limit, through
 * the host's own stops; a member whose script exits or runs past the limit and cannot be
 * stopped is closed and replaced on the thread's next request.
 *
 * <p>Virtual threads are not served: each would keep an interpreter of its own. A server on
 * virtual threads uses a fixed set of {@link TclThread}s instead.
 */
public final class TclPool implements AutoCloseable {
    /** Requests an interpreter serves before its thread gets a fresh one. */
    public static final int DEFAULT_REQUESTS_PER_INTERPRETER = 10_000;

    /** Records what a new interpreter holds, then removes what a request added to it. */
    private static final String RESET = String.join("\n",
            "namespace eval ::korval::pool {",
            "    proc mark {} {",
            "        variable base [dict create globals [info globals] procs [info procs ::*] \\",
            "            namespaces [namespace children ::] channels [chan names]]",
            "    }",
            "    proc reset {} {",
            "        variable base",
            "        foreach id [after info] {after cancel $id}",
            "        foreach v [info globals] {",
            "            if {$v ni [dict get $base globals]} {unset -nocomplain ::$v}",
            "        }",
            "        foreach p [info procs ::*] {",
            "            if {$p ni [dict get $base procs]} {rename $p {}}",
            "        }",
            "        foreach ns [namespace children ::] {",
            "            if {$ns ni [dict get $base namespaces]} {namespace delete $ns}",
            "        }",
            "        foreach c [chan names] {",
            "            if {$c ni [dict get $base channels]} {catch {close $c}}",
            "        }",
            "    }",
            "}",
            "::korval::pool::mark");

    private final InterpreterOptions options;
    private final Duration timeLimit;
    private final int requestsPerInterpreter;
    private final ThreadLocal<Member> members = new ThreadLocal<>();
    private final Set<Member> all = ConcurrentHashMap.newKeySet();
    private volatile boolean closed;

    /** One thread's interpreter and how many requests it served. */
    private static final class Member {
        final NativeTclWrapper tcl;
        int served;

        Member(NativeTclWrapper tcl) {
            this.tcl = tcl;
        }
    }

    /**
     * A pool whose interpreters are made with the given options.
     *
     * @param options the options of each interpreter
     * @param timeLimit the time limit of each request
     * @param requestsPerInterpreter requests an interpreter serves before it is replaced
     */
    public TclPool(InterpreterOptions options, Duration timeLimit, int requestsPerInterpreter) {
        this.options = Objects.requireNonNull(options, "options must not be null");
        this.timeLimit = Objects.requireNonNull(timeLimit, "timeLimit must not be null");
        if (requestsPerInterpreter < 1) {
            throw new IllegalArgumentException("requestsPerInterpreter must be at least 1");
        }
        this.requestsPerInterpreter = requestsPerInterpreter;
    }

    /**
     * A pool of interpreters with the default options, the given time limit and
     * {@link #DEFAULT_REQUESTS_PER_INTERPRETER}.
     *
     * @param timeLimit the time limit of each request
     */
    public TclPool(Duration timeLimit) {
        this(new InterpreterOptions(), timeLimit, DEFAULT_REQUESTS_PER_INTERPRETER);
    }

    /**
     * Evaluates a request's script in this thread's interpreter under the pool's time limit,
     * then resets the interpreter.
     *
     * @param script the request's script
     * @return the completion code, the result and the return options
     * @throws TclLimitException when the request ran past the time limit
     * @throws TclExitException when the script exited (the thread's next request gets a
     *     fresh interpreter)
     * @throws IllegalStateException when the pool is closed
     */
    public TclResult eval(String script) {
        Objects.requireNonNull(script, "script must not be null");
        Member m = member();
        boolean keep = false;
        try {
            TclResult r = m.tcl.eval(script, Limits.none().time(timeLimit));
            keep = true;
            return r;
        } catch (TclCancelledException stopped) {
            keep = true;
            throw stopped;
        } finally {
            end(m, keep);
        }
    }

    /** This thread's member, made when it has none. */
    private Member member() {
        if (closed) {
            throw new IllegalStateException("the pool is closed");
        }
        Member m = members.get();
        if (m == null) {
            NativeTclWrapper tcl = new NativeTclWrapper(options);
            tcl.evalOrThrow(RESET);
            m = new Member(tcl);
            members.set(m);
            all.add(m);
        }
        return m;
    }

    /** Resets the member after a request, or drops it when it is spent or broken. */
    private void end(Member m, boolean keep) {
        m.served++;
        if (keep && !closed && m.served < requestsPerInterpreter && !m.tcl.isClosed()) {
            try {
                if (m.tcl.eval("::korval::pool::reset").isOk()) {
                    return;
                }
            } catch (RuntimeException broken) {
                // dropped below
            }
        }
        members.remove();
        all.remove(m);
        if (!m.tcl.isClosed()) {
            m.tcl.close();
        }
    }

    /**
     * Closes the pool: each thread's interpreter is closed on that thread's next request (an
     * interpreter is closed on its own thread), or with the thread's end by the JVM's cleaning.
     */
    @Override
    public void close() {
        closed = true;
    }
}
