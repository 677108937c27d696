package com.korval.tcl.interpreter;

import com.korval.tcl.internal.Futures;
import com.korval.tcl.internal.VirtualThreads;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.ArrayDeque;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.Condition;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.Function;

/**
 * Warm interpreters for a server's request threads. An interpreter belongs to the thread that
 * made it, so the pool keeps one per platform thread that asks, made on its first request, and
 * serves virtual threads through a fixed set of {@link TclThread}s. Any thread may use the pool.
 *
 * <pre>{@code
 * TclPool pool = new TclPool(Duration.ofSeconds(2));      // one for the server's life
 * // on each request thread:
 * String answer = pool.eval("set n [expr {6 * 7}]; string repeat * $n").result();
 * }</pre>
 *
 * <p>Between requests the pool resets the interpreter: the global variables, the commands of
 * the global namespace (procedures, aliases, objects, child interpreters), the namespaces, the
 * {@code after} timers, the channels and the packages a request made are gone. What a request
 * changed of what was there before it (the value of a global that was there, a procedure it
 * replaced, a setting of a channel) is not restored, and a request that removed what was there
 * leaves it removed; after {@link #DEFAULT_REQUESTS_PER_INTERPRETER} requests, or the number
 * given, the thread gets a fresh interpreter. The reset finds what a request made among Tcl's
 * own records: a request that made nothing costs a look at a few counts, one that made globals,
 * commands, namespaces or channels their removal; only one that removed or renamed what was
 * there costs a listing of the interpreter's contents. The reset
 * keeps requests apart, not safe from each other: a script can reach anything of its
 * interpreter, the reset included. Untrusted scripts go to a {@link Sandbox}.
 *
 * <p>Each request runs under the pool's time limit: a sweeper looks at the requests in progress
 * every {@value #SWEEP_MILLIS} ms and stops one that is past its limit as {@link
 * NativeTclWrapper#cancel()} stops an evaluation, so the request throws {@link
 * TclLimitException} within that time after the limit. The member is then replaced, as is one
 * whose script exits ({@link TclExitException}). Java code in a command that does not return is
 * not interrupted: a request still running {@link #HANG_MILLIS} ms after its stop is abandoned
 * (for a virtual thread the wait ends with {@link TclLimitException} and another
 * {@code TclThread} takes the member's place; the abandoned one ends, its interpreter deleted,
 * once that code returns; a platform thread is itself the one that hangs, and gets a fresh
 * interpreter if it comes back).
 *
 * <p>{@link #close()} closes the members it can: those of the calling thread and the
 * {@code TclThread}s not serving a request; every other one is closed on its own thread, on that
 * thread's next use of the pool (which then throws {@link IllegalStateException}), or when that
 * thread ends, as every interpreter still open then is.
 */
public final class TclPool implements AutoCloseable {
    /** Requests an interpreter serves before its thread gets a fresh one. */
    public static final int DEFAULT_REQUESTS_PER_INTERPRETER = 100_000;
    /** How often the sweeper looks at the time limits of the requests in progress. */
    public static final int SWEEP_MILLIS = 5;
    /** How long after its stop a request still running is abandoned as hung. */
    public static final int HANG_MILLIS = 1_000;

    /**
     * The pool's own procedures: mark records what a new interpreter holds, reset removes what
     * a request added to it and marks again.
     */
    private static final String PROCEDURES = String.join("\n",
            "namespace eval ::korval::pool {",
            "    proc Packages {} {",
            "        set present {}",
            "        foreach p [package names] {",
            "            set v [package provide $p]",
            "            if {$v ne {}} {dict set present $p $v}",
            "        }",
            "        return $present",
            "    }",
            "    proc Names {names} {",
            "        set d {}",
            "        foreach n $names {dict set d $n {}}",
            "        return $d",
            "    }",
            "    proc mark {} {",
            "        variable globals [Names [info globals]]",
            "        variable commands [Names [info commands ::*]]",
            "        variable namespaces [Names [namespace children ::]]",
            "        variable channels [Names [chan names]]",
            "        variable packages [Packages]",
            "    }",
            "    proc reset {} {",
            "        variable globals; variable commands; variable namespaces",
            "        variable channels; variable packages",
            "        foreach v [info globals] {",
            "            if {![dict exists $globals $v]} {unset -nocomplain ::$v}",
            "        }",
            "        foreach c [info commands ::*] {",
            "            if {![dict exists $commands $c]} {catch {rename $c {}}}",
            "        }",
            "        foreach ns [namespace children ::] {",
            "            if {![dict exists $namespaces $ns]} {catch {namespace delete $ns}}",
            "        }",
            "        foreach c [chan names] {",
            "            if {![dict exists $channels $c]} {catch {close $c}}",
            "        }",
            "        finish",
            "        mark",
            "    }",
            // What the native library's return to the mark leaves to Tcl: the timers, and the
            // packages whose commands went, which must load again when required (forgotten,
            // their ifneeded scripts kept).
            "    proc finish {} {",
            "        variable packages",
            "        foreach id [after info] {after cancel $id}",
            "        dict for {p v} [Packages] {",
            "            if {![dict exists $packages $p]} {",
            "                set load [package ifneeded $p $v]",
            "                package forget $p",
            "                if {$load ne {}} {package ifneeded $p $v $load}",
            "            }",
            "        }",
            "    }",
            "}",
            // Made by Tcl at the first error: there from the start, a request's error adds nothing.
            "if {![info exists ::errorInfo]} {set ::errorInfo {}}",
            "if {![info exists ::errorCode]} {set ::errorCode NONE}",
            "::korval::pool::mark");
    private static final String RESET = "::korval::pool::reset";
    private static final String FINISH = "::korval::pool::finish";

    private final InterpreterOptions options;
    private final long limitNanos;
    private final int requestsPerInterpreter;
    private final int tclThreads;
    private final ThreadLocal<Member> members = new ThreadLocal<>();
    /** Every member not dropped or abandoned, for the sweeper and close. */
    private final Set<Member> live = ConcurrentHashMap.newKeySet();
    /**
     * The TclThread members not serving a request, and how many there are in all; under lock
     * (a lock, not a monitor: a virtual thread waiting on a monitor keeps its carrier before
     * JDK 24).
     */
    private final ArrayDeque<Member> idle = new ArrayDeque<>();
    private int threadMembers;
    private final ReentrantLock lock = new ReentrantLock();
    private final Condition freed = lock.newCondition();
    private volatile boolean closed;

    /** One interpreter of the pool, on its own thread (a request thread's, or a TclThread's). */
    private static final class Member {
        final NativeTclWrapper tcl;
        /** The TclThread whose interpreter it is, or null for a request thread's own. */
        final TclThread thread;
        final Thread owner;
        /** Requests served; owner thread. */
        int served;
        /** The scope of the request in progress, or null; its deadline, set before it. */
        volatile Stops.Scope scope;
        volatile long deadline;
        /** The wait of the virtual thread whose request a TclThread member serves, or null. */
        volatile CompletableFuture<?> waiting;
        /**
         * Set when the member's request hung: it is dropped once the request returns. Set and
         * read with the request's end under the member's lock.
         */
        boolean abandoned;

        Member(NativeTclWrapper tcl, TclThread thread) {
            this.tcl = tcl;
            this.thread = thread;
            this.owner = Thread.currentThread();
        }
    }

    /**
     * A pool whose interpreters are made with the given options.
     *
     * @param options the options of each interpreter
     * @param timeLimit the time limit of each request
     * @param requestsPerInterpreter requests an interpreter serves before it is replaced
     * @param tclThreads how many {@link TclThread}s serve the virtual threads (made as needed)
     * @throws IllegalArgumentException when the time limit is not positive or a count is below 1
     */
    public TclPool(InterpreterOptions options, Duration timeLimit, int requestsPerInterpreter,
            int tclThreads) {
        this.options = Objects.requireNonNull(options, "options must not be null");
        Objects.requireNonNull(timeLimit, "timeLimit must not be null");
        if (timeLimit.isNegative() || timeLimit.isZero()) {
            throw new IllegalArgumentException("timeLimit must be positive");
        }
        if (requestsPerInterpreter < 1) {
            throw new IllegalArgumentException("requestsPerInterpreter must be at least 1");
        }
        if (tclThreads < 1) {
            throw new IllegalArgumentException("tclThreads must be at least 1");
        }
        this.limitNanos = saturatedNanos(timeLimit);
        this.requestsPerInterpreter = requestsPerInterpreter;
        this.tclThreads = tclThreads;
        Sweeper.add(this);
    }

    /**
     * A pool of interpreters with the default options, the given time limit,
     * {@link #DEFAULT_REQUESTS_PER_INTERPRETER} and one {@link TclThread} per processor for
     * virtual threads.
     *
     * @param timeLimit the time limit of each request
     */
    public TclPool(Duration timeLimit) {
        this(new InterpreterOptions(), timeLimit, DEFAULT_REQUESTS_PER_INTERPRETER,
                Runtime.getRuntime().availableProcessors());
    }

    private static long saturatedNanos(Duration d) {
        try {
            return d.toNanos();
        } catch (ArithmeticException tooLong) {
            return Long.MAX_VALUE / 2;
        }
    }

    /**
     * Evaluates a request's script in an interpreter of the pool, then resets the interpreter;
     * see {@link NativeTclWrapper#eval(String)}.
     *
     * @param script the request's script
     * @return the completion code, the result and the return options
     * @throws TclLimitException when the request ran past the time limit
     * @throws TclCancelledException when a cancel of the interpreter stopped it
     * @throws TclExitException when the script exited
     * @throws IllegalStateException when the pool is closed
     */
    public TclResult eval(String script) {
        Objects.requireNonNull(script, "script must not be null");
        return run(new Function<NativeTclWrapper, TclResult>() {
            @Override
            public TclResult apply(NativeTclWrapper tcl) {
                return tcl.eval(script);
            }
        });
    }

    /**
     * Runs a request's work with an interpreter of the pool, under the time limit, then resets
     * the interpreter. The work may use the wrapper as its own while it runs (set variables,
     * evaluate, register commands: a command it registers goes with the reset); it must not
     * keep it, close it, or leave settings of it changed (its limits, output handlers or trace).
     *
     * @param <T> the type of the work's result
     * @param work what to run; it receives the interpreter's wrapper
     * @return what the work returned
     * @throws TclLimitException when the request ran past the time limit
     * @throws TclExitException when a script of the work exited
     * @throws IllegalStateException when the pool is closed, or from inside a request's work
     *     on a platform thread (that work has its interpreter already)
     * @throws RuntimeException what the work threw; a checked exception comes wrapped in an
     *     {@link IllegalStateException} from a virtual thread's request
     */
    public <T> T run(Function<NativeTclWrapper, T> work) {
        Objects.requireNonNull(work, "work must not be null");
        if (VirtualThreads.isVirtual(Thread.currentThread())) {
            return runOnTclThread(work);
        }
        Member m = members.get();
        if (m != null && m.scope != null) {
            throw new IllegalStateException("a request of this pool is in progress on this thread;"
                    + " its work uses the wrapper it was given");
        }
        if (m == null || closed || m.tcl.isClosed()) {
            m = ownMember(m);
        }
        return serve(m, work);
    }

    /** This thread's member, made when it has none (or its old one was closed). */
    private Member ownMember(Member old) {
        if (old != null) {
            drop(old);
        }
        checkOpen();
        NativeTclWrapper tcl = new NativeTclWrapper(options);
        try {
            prepare(tcl);
        } catch (RuntimeException | Error e) {
            tcl.close();
            throw e;
        }
        Member m = new Member(tcl, null);
        members.set(m);
        live.add(m);
        return m;
    }

    private void checkOpen() {
        if (closed) {
            throw new IllegalStateException("the pool is closed");
        }
    }

    /** Defines the pool's procedures in a new interpreter and takes its mark. */
    private static void prepare(NativeTclWrapper tcl) {
        tcl.evalOrThrow(PROCEDURES);
        tcl.resetToMark(true);
    }

    /**
     * Runs one request on the member's thread: the work in a scope of its own that the sweeper
     * stops at the deadline, then the reset in the same scope; drops the member when it exited,
     * was stopped, is spent or hung.
     */
    private <T> T serve(Member m, Function<NativeTclWrapper, T> work) {
        NativeTclWrapper tcl = m.tcl;
        Stops stops = tcl.stops();
        Stops.Scope scope = stops.open(null);
        m.deadline = System.nanoTime() + limitNanos;
        m.scope = scope;
        T value = null;
        Throwable failure = null;
        boolean keep = false;
        try {
            value = work.apply(tcl);
        } catch (Throwable t) {
            failure = t;
        }
        Stops.Why stoppedWork = scope.why;
        if (stoppedWork == null && !(failure instanceof TclExitException) && !tcl.isClosed()) {
            keep = reset(tcl);
        }
        boolean abandoned;
        synchronized (m) {
            // With the sweeper's abandon: either it gave the member up before the request
            // ended, or it finds the request ended.
            m.scope = null;
            abandoned = m.abandoned;
        }
        if (!tcl.isClosed()) {
            stops.close(scope);
        }
        if (stoppedWork != null && !(failure instanceof TclCancelledException)) {
            failure = stoppedWork.exception();
        }
        m.served++;
        if (!keep || abandoned || closed || m.served >= requestsPerInterpreter) {
            drop(m);
        } else if (m.thread != null) {
            release(m);
        }
        if (failure instanceof RuntimeException) {
            throw (RuntimeException) failure;
        }
        if (failure instanceof Error) {
            throw (Error) failure;
        }
        if (failure != null) {
            throw new IllegalStateException(failure);
        }
        return value;
    }

    /**
     * Removes what the request added: from Tcl's records in C, where Tcl finishes what is left
     * of it or, after a removal of what was there, lists the interpreter's contents; false when
     * that failed or was stopped.
     */
    private static boolean reset(NativeTclWrapper tcl) {
        try {
            int left = tcl.resetToMark(false);
            if (left == NativeTclWrapper.FINISH_IN_TCL) {
                if (!tcl.eval(FINISH).isOk()) {
                    return false;
                }
                left = tcl.resetToMark(false);      // what finishing ran may have made more
            }
            if (left == NativeTclWrapper.AT_MARK) {
                return true;
            }
            if (!tcl.eval(RESET).isOk()) {
                return false;
            }
            tcl.resetToMark(true);
            return true;
        } catch (RuntimeException stoppedOrBroken) {
            return false;
        }
    }

    /** Closes a member on its own thread and forgets it; a TclThread member leaves its place. */
    private void drop(Member m) {
        live.remove(m);
        if (m.thread == null) {
            if (members.get() == m) {
                members.remove();
            }
            if (!m.tcl.isClosed()) {
                m.tcl.close();
            }
            return;
        }
        m.thread.close();               // from its own thread: it ends after this request
        if (!m.abandoned) {
            leave();
        }
    }

    // ---------------------------------------------------------------------------------------
    // Virtual threads: a fixed set of TclThreads

    private <T> T runOnTclThread(Function<NativeTclWrapper, T> work) {
        Member m = acquire();
        CompletableFuture<T> result = new CompletableFuture<>();
        m.waiting = result;
        CompletableFuture<T> done = m.thread.submit(tcl -> serve(m, work));
        done.whenComplete((value, failure) -> {
            if (failure != null) {
                result.completeExceptionally(failure);
            } else {
                result.complete(value);
            }
        });
        return Futures.await(result, null);
    }

    /** A TclThread member not serving a request; starts one while there are fewer than wanted. */
    private Member acquire() {
        lock.lock();
        try {
            while (true) {
                checkOpen();
                Member m = idle.pollFirst();
                if (m != null) {
                    return m;
                }
                if (threadMembers < tclThreads) {
                    threadMembers++;
                    break;
                }
                try {
                    freed.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    throw new IllegalStateException("interrupted while waiting for a Tcl thread", e);
                }
            }
        } finally {
            lock.unlock();
        }
        try {
            TclThread thread = TclThread.start(options);
            try {
                Member m = thread.submit(tcl -> {
                    prepare(tcl);
                    return new Member(tcl, thread);
                }).join();
                live.add(m);
                return m;
            } catch (RuntimeException | Error e) {
                thread.close();
                throw e;
            }
        } catch (RuntimeException | Error e) {
            leave();
            throw e;
        }
    }

    /** Puts a TclThread member back among the idle ones after a request. */
    private void release(Member m) {
        m.waiting = null;
        lock.lock();
        try {
            idle.addFirst(m);
            freed.signal();
        } finally {
            lock.unlock();
        }
    }

    /** A TclThread member's place is free again. */
    private void leave() {
        lock.lock();
        try {
            threadMembers--;
            freed.signal();
        } finally {
            lock.unlock();
        }
    }

    // ---------------------------------------------------------------------------------------
    // The sweeper's look and closing

    /**
     * Stops the requests past their deadline and abandons those that hang; forgets the members
     * whose thread ended (which closed their interpreter) and, once the pool is closed, those
     * that serve no request (they never serve one again).
     */
    private void sweep(long now) {
        for (Member m : live) {
            Stops.Scope scope = m.scope;
            if (scope == null) {
                if (closed || (m.thread == null && !m.owner.isAlive())) {
                    live.remove(m);
                }
                continue;
            }
            long late = now - m.deadline;
            if (late < 0) {
                continue;
            }
            if (scope.why == null) {
                m.tcl.stops().cancel(scope, Stops.Why.TIME);
            } else if (late > HANG_NANOS) {
                abandon(m, scope);
            }
        }
        if (closed && live.isEmpty()) {
            Sweeper.remove(this);
        }
    }

    private static final long HANG_NANOS = TimeUnit.MILLISECONDS.toNanos(HANG_MILLIS);

    /** Gives up a member whose request (of that scope) does not return after its stop. */
    private void abandon(Member m, Stops.Scope scope) {
        synchronized (m) {
            if (m.scope != scope || m.abandoned) {
                return;                 // the request has ended, or was given up already
            }
            m.abandoned = true;
        }
        live.remove(m);
        if (m.thread != null) {
            leave();
            CompletableFuture<?> waiting = m.waiting;
            if (waiting != null) {
                waiting.completeExceptionally(new TclLimitException(TclLimitException.Limit.TIME,
                        "time limit exceeded; the request did not return and was abandoned"));
            }
        }
    }

    /**
     * Closes the pool: later requests throw {@link IllegalStateException}. The members of the
     * calling thread and the {@link TclThread}s not serving a request are closed now; every
     * other member on its own thread, at that thread's next use of the pool or at its end (a
     * thread that stays alive and never comes back keeps its interpreter until it ends). Closing
     * twice is quiet.
     */
    @Override
    public void close() {
        closed = true;
        Member own = members.get();
        if (own != null) {
            drop(own);
        }
        Member[] waiting;
        lock.lock();
        try {
            waiting = idle.toArray(new Member[0]);
            idle.clear();
            freed.signalAll();
        } finally {
            lock.unlock();
        }
        for (Member m : waiting) {
            live.remove(m);
            m.thread.close();
        }
    }

    /** The one thread that looks at the deadlines of every open pool's requests. */
    private static final class Sweeper {
        private static final Set<TclPool> POOLS = ConcurrentHashMap.newKeySet();
        private static Thread thread;

        private Sweeper() {}

        static synchronized void add(TclPool pool) {
            POOLS.add(pool);
            if (thread == null) {
                thread = new Thread(Sweeper::run, "tcl-pool-sweeper");
                thread.setDaemon(true);
                thread.start();
            }
        }

        static void remove(TclPool pool) {
            POOLS.remove(pool);
        }

        /** Ends when no pool is open. */
        private static synchronized boolean idle() {
            if (POOLS.isEmpty()) {
                thread = null;
                return true;
            }
            return false;
        }

        private static void run() {
            while (!idle()) {
                LockSupport.parkNanos(TimeUnit.MILLISECONDS.toNanos(SWEEP_MILLIS));
                long now = System.nanoTime();
                for (TclPool pool : POOLS) {
                    try {
                        pool.sweep(now);
                    } catch (RuntimeException e) {
                        // One pool's trouble must not end the look at the others'.
                    }
                }
            }
        }
    }
}
