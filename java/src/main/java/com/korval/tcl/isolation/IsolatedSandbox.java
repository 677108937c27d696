package com.korval.tcl.isolation;

import com.korval.tcl.internal.ClockNames;
import com.korval.tcl.internal.CommandFailures;
import com.korval.tcl.internal.ScriptLines;
import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclCommand;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclLimitException;
import java.io.IOException;
import java.lang.ref.Cleaner;
import java.time.ZoneId;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.Consumer;

/**
 * A place to run scripts from strangers: Tcl's safe interpreter in a worker process of its own,
 * behind the operating system's walls, so that nothing a script does (a crash, a panic, running
 * out of memory, a C command that never returns) reaches the JVM.
 *
 * <p>The worker is a small native program of this library (Tcl and a loop that speaks with the
 * JVM over pipes; no JVM in it). Before any script runs it has a memory limit (address space),
 * no environment, an empty working folder that is gone at once, no way to open files, start
 * programs or make sockets (a system call filter), and it dies with the JVM. What the script
 * finds there: the same safe commands as in {@link com.korval.tcl.interpreter.Sandbox}, and
 * {@code stdout}/{@code stderr} only when the options give them handlers.
 *
 * <pre>{@code
 * try (IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults()
 *         .limits(Limits.none().time(Duration.ofSeconds(2))).memoryLimit(64L << 20))) {
 *     box.grant("lookup", words -> catalogue.get(words[1]));
 *     TclResult r = box.eval(untrustedScript);   // or TclLimitException, TclCancelledException
 * }
 * }</pre>
 *
 * <p>Limits: the time limit and {@link #cancel()} first stop the script as Tcl's cancellation
 * does; a single C command that does not return within the
 * {@linkplain IsolationOptions#killGrace(java.time.Duration) grace} (a backtracking
 * {@code regexp}) has its worker killed. Time spent in a granted command counts, but no worker is
 * killed while the host runs one: when the command returns past the limit, the grace starts
 * then. The command and result limits are Tcl's, inside the worker; memory and output have
 * limits of their own ({@link IsolationOptions}). A limit ends the evaluation with
 * {@link TclLimitException} naming it, {@code cancel()} with {@link TclCancelledException}, and a
 * worker that dies otherwise with {@link WorkerDiedException}; deaths are logged through
 * {@link System.Logger} (name {@code com.korval.tcl.isolation}).
 *
 * <p>Procedures and variables stay between evaluations, as long as the worker lives. When it
 * died or was killed, the next evaluation runs in a fresh worker, with the grants and the time
 * zone again but without what earlier scripts defined; {@link #reset()} gives a fresh worker on
 * purpose. A worker serves one sandbox only. New sandboxes with the default memory limit and
 * walls take a worker started ahead of time, so they do not wait for a process to start.
 *
 * <p>Usable from any thread, one evaluation at a time: a second caller waits for the first.
 * Granted commands and the output handlers run on the thread that called {@code eval}, while
 * it waits; the words a granted command gets are the script's, and only its answer goes back.
 */
public final class IsolatedSandbox implements AutoCloseable {
    /** How long a new worker may take to say it is ready. */
    private static final long START_TIMEOUT_MILLIS = 20_000;

    /** The exit status of a worker whose walls the kernel refused, weaker ones not accepted. */
    private static final int WEAKER_WALLS_REFUSED = 2;

    /** How long a worker may take to exit after its sandbox closed its input. */
    private static final long END_GRACE_MILLIS = 200;

    /** Writes the CANCEL frames, so that a worker that does not read cannot hold up a timer. */
    private static final ExecutorService CANCELS = Executors.newCachedThreadPool(task -> {
        Thread t = new Thread(null, task, "tcl-sandbox-cancel", 64 * 1024);
        t.setDaemon(true);
        return t;
    });

    private static final byte[] CANCEL_FRAME = new Wire.Out(Wire.CANCEL).bytes();

    /** Ends the workers of sandboxes dropped without being closed. */
    private static final Cleaner CLEANER = Cleaner.create(task -> {
        Thread t = new Thread(null, task, "tcl-sandbox-cleaner", 64 * 1024);
        t.setDaemon(true);
        return t;
    });

    private final IsolationOptions options;
    private final WorkerSetup setup;
    /** Held by the evaluation in progress and by whatever talks to the worker. */
    private final ReentrantLock lock = new ReentrantLock();
    /** The granted commands, in the order granted; guarded by lock. */
    private final Map<String, TclCommand> grants = new LinkedHashMap<>();
    private final CommandFailures failures = new CommandFailures();
    private final AtomicBoolean closed = new AtomicBoolean();
    private volatile ZoneId timeZone = ZoneId.systemDefault();
    /** Holds the worker, which the cleaner ends if the sandbox is dropped unclosed. */
    private final Slot slot = new Slot();
    private final Cleaner.Cleanable cleanable;
    /** The evaluation in progress, which cancel() stops; null when none runs. */
    private volatile Run running;

    /**
     * A sandbox with the default options, whose worker is ready.
     *
     * @throws IllegalStateException when the worker cannot be started: the program is missing,
     *     or the kernel refuses the walls and the options do not accept weaker ones
     */
    public IsolatedSandbox() {
        this(IsolationOptions.defaults());
    }

    /**
     * A sandbox with the given options, whose worker is ready.
     *
     * @param options the options: default limits, memory, output, grace, walls
     * @throws IllegalStateException when the worker cannot be started: the program is missing,
     *     or the kernel refuses the walls and the options do not accept weaker ones
     */
    public IsolatedSandbox(IsolationOptions options) {
        this.options = Objects.requireNonNull(options, "options must not be null");
        setup = WorkerSetup.of(options);
        lock.lock();
        try {
            slot.worker = freshWorker();
        } finally {
            lock.unlock();
        }
        cleanable = CLEANER.register(this, slot);
    }

    /**
     * The sandbox's options.
     *
     * @return the options it was made with
     */
    public IsolationOptions options() {
        return options;
    }

    /**
     * Gives the sandbox a command whose work {@code command} does in the host, on the thread
     * that called {@code eval}; {@code words[0]} is the name granted, the other words are the
     * script's. Its result, or the message and error code of what it throws (as
     * {@link NativeTclWrapper#registerCommand} describes), is all that goes back. The command is
     * the script's only way to the application, so it must treat its words as untrusted input.
     * Granting a name again replaces the command. Waits for an evaluation in progress.
     *
     * @param commandName the command's name inside the sandbox
     * @param command the command's work
     * @throws IllegalArgumentException when the name is empty
     * @throws IllegalStateException when the sandbox is closed, or from inside one of its
     *     evaluations
     */
    public void grant(String commandName, TclCommand command) {
        Objects.requireNonNull(commandName, "commandName must not be null");
        Objects.requireNonNull(command, "command must not be null");
        if (commandName.isEmpty()) {
            throw new IllegalArgumentException("a granted command needs a name");
        }
        lockOutside("grant a command");
        try {
            checkOpen();
            grants.put(commandName, command);
            sendQuietly(new Wire.Out(Wire.GRANT).str(commandName).bytes());
        } finally {
            lock.unlock();
        }
    }

    /**
     * The time zone of the sandbox's {@code clock}.
     *
     * @return the zone; the JVM's default zone unless {@link #setTimeZone} set another
     */
    public ZoneId timeZone() {
        return timeZone;
    }

    /**
     * Sets the local time zone of the sandbox's {@code clock} for later evaluations (the worker
     * has no environment to find one in). Waits for an evaluation in progress.
     *
     * @param zone the zone: a region ({@code Europe/Paris}) that Tcl's time zone data holds, or a
     *     fixed offset
     * @throws IllegalStateException when the sandbox is closed, or from inside one of its
     *     evaluations
     */
    public void setTimeZone(ZoneId zone) {
        Objects.requireNonNull(zone, "zone must not be null");
        lockOutside("set the time zone");
        try {
            checkOpen();
            timeZone = zone;
            sendQuietly(new Wire.Out(Wire.ZONE).str(ClockNames.zone(zone)).bytes());
        } finally {
            lock.unlock();
        }
    }

    /**
     * Evaluates an untrusted script with the options' limits; see {@link #eval(String, Limits)}.
     *
     * @param script the untrusted script
     * @return the completion code, the result and, for errors, the return options
     * @throws TclLimitException when the script passed one of the limits
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws WorkerDiedException when the worker died
     * @throws IllegalStateException when the sandbox is closed, a fresh worker cannot be
     *     started, or from inside one of its evaluations
     */
    public TclResult eval(String script) {
        return eval(script, options.limits());
    }

    /**
     * Evaluates an untrusted script at the sandbox's global level under the given limits, in the
     * worker; waits for an evaluation in progress first.
     *
     * @param script the untrusted script
     * @param limits the limits of this evaluation
     * @return the completion code, the result and, for errors, the return options as the
     *     script made them; {@link TclResult#scriptLine()} gives the line of the script
     * @throws TclLimitException when the script passed one of the limits (time, commands,
     *     result length, memory or output)
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws WorkerDiedException when the worker died otherwise: the next evaluation runs in a
     *     fresh worker
     * @throws IllegalArgumentException when the script is longer than the worker takes (64 MB)
     * @throws IllegalStateException when the sandbox is closed, a fresh worker cannot be
     *     started, or from inside one of its evaluations (a granted command)
     */
    public TclResult eval(String script, Limits limits) {
        Objects.requireNonNull(script, "script must not be null");
        Objects.requireNonNull(limits, "limits must not be null");
        lockOutside("evaluate");
        try {
            return evaluate(script, limits);
        } finally {
            lock.unlock();
        }
    }

    /**
     * Evaluates like {@link #eval(String)}, throwing {@link TclException} when the code is not
     * {@link NativeTclWrapper#TCL_OK}; when a granted command's exception made the error, the
     * {@code TclException}'s cause is that exception.
     *
     * @param script the untrusted script
     * @return the result, whose code is {@link NativeTclWrapper#TCL_OK}
     * @throws TclException carrying the code, the result and the return options
     * @throws TclLimitException when the script passed one of the limits
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws WorkerDiedException when the worker died
     * @throws IllegalStateException as {@link #eval(String)} throws it
     */
    public TclResult evalOrThrow(String script) {
        Objects.requireNonNull(script, "script must not be null");
        lockOutside("evaluate");
        try {
            TclResult r = evaluate(script, options.limits());
            if (r.code() != NativeTclWrapper.TCL_OK) {
                throw new TclException(r, failures.causeOf(r.isError(), r.result(), r.errorCode()));
            }
            return r;
        } finally {
            lock.unlock();
        }
    }

    /**
     * Stops the evaluation in progress, which then throws {@link TclCancelledException}: Tcl's
     * cancellation first, the worker killed when it has not ended within the grace. May be
     * called from any thread. Does nothing when no evaluation is in progress; the next one runs
     * as usual.
     */
    public void cancel() {
        Run run = running;
        if (run != null) {
            run.stop(Deaths.Stop.CANCEL);
        }
    }

    /**
     * Ends the worker and starts a fresh one: the grants and the time zone stay, the procedures,
     * variables and everything else the scripts made are gone. Waits for an evaluation in
     * progress.
     *
     * @throws IllegalStateException when the sandbox is closed, the fresh worker cannot be
     *     started, or from inside one of its evaluations
     */
    public void reset() {
        lockOutside("reset");
        try {
            checkOpen();
            endWorker();
            slot.worker = freshWorker();
        } finally {
            lock.unlock();
        }
    }

    /**
     * Whether the sandbox is closed.
     *
     * @return whether {@link #close()} has run
     */
    public boolean isClosed() {
        return closed.get();
    }

    /**
     * Ends the worker; no process of the sandbox is left when this returns. An evaluation in
     * progress on another thread is cancelled first and waited for. Closing twice is quiet. (A
     * sandbox dropped unclosed has its worker killed only once the garbage collector finds it
     * unreachable: close it.)
     *
     * @throws IllegalStateException from inside one of the sandbox's evaluations
     */
    @Override
    public void close() {
        if (lock.isHeldByCurrentThread()) {
            throw new IllegalStateException("cannot close the sandbox from inside its own evaluation");
        }
        if (!closed.compareAndSet(false, true)) {
            return;
        }
        cancel();
        lock.lock();
        try {
            endWorker();
            cleanable.clean();
        } finally {
            lock.unlock();
        }
    }

    /**
     * The sandbox's worker, null after its death until the next evaluation starts another;
     * written under the sandbox's lock. Run as the cleaner's action (the sandbox dropped unclosed)
     * it kills the worker, so that no process is left for a sandbox nobody can reach.
     */
    private static final class Slot implements Runnable {
        volatile Worker worker;

        @Override
        public void run() {
            Worker w = worker;
            if (w != null) {
                worker = null;
                w.kill();
                w.awaitExit();
            }
        }
    }

    /** Takes the lock, refusing the thread that holds it (a granted command). */
    private void lockOutside(String what) {
        if (lock.isHeldByCurrentThread()) {
            throw new IllegalStateException("cannot " + what + " from inside the sandbox's own evaluation"
                    + " (a granted command)");
        }
        lock.lock();
    }

    private void checkOpen() {
        if (closed.get()) {
            throw new IllegalStateException("the sandbox is closed");
        }
    }

    /** Sends a frame of the sandbox's set-up; a worker that died is reported by the next evaluation. */
    private void sendQuietly(byte[] frame) {
        if (slot.worker == null) {
            return;
        }
        try {
            slot.worker.send(frame);
        } catch (IOException e) {
            // The worker is gone: the next evaluation says so and starts another.
        }
    }

    private void endWorker() {
        if (slot.worker != null) {
            slot.worker.end(END_GRACE_MILLIS);
            slot.worker = null;
        }
    }

    /**
     * A worker that no sandbox has used, ready, with this sandbox's channels, time zone and
     * grants.
     *
     * @throws IllegalStateException when none can be started
     */
    private Worker freshWorker() {
        Worker w;
        try {
            w = Launcher.take(setup);
        } catch (IOException e) {
            throw new IllegalStateException("cannot start the sandbox's worker: " + e.getMessage(), e);
        }
        ScheduledFuture<?> timeout = Launcher.TIMER.schedule(w::kill, START_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS);
        try {
            w.awaitReady();
            if (!w.wallsComplete() && !options.acceptWeakerWalls()) {
                throw new Wire.BreachException("READY with weaker walls, which were not accepted");
            }
            if (options.output().isPresent()) {
                w.send(new Wire.Out(Wire.CHANNEL).u8(Wire.STDOUT).bytes());
            }
            if (options.errorOutput().isPresent()) {
                w.send(new Wire.Out(Wire.CHANNEL).u8(Wire.STDERR).bytes());
            }
            w.send(new Wire.Out(Wire.ZONE).str(ClockNames.zone(timeZone)).bytes());
            for (String name : grants.keySet()) {
                w.send(new Wire.Out(Wire.GRANT).str(name).bytes());
            }
            return w;
        } catch (IOException e) {
            boolean refused = e instanceof Wire.BreachException;
            if (refused) {
                w.kill();
            }
            int status = w.awaitExit();
            String diagnostics = w.diagnostics();
            String why = refused ? "was refused and killed: " + e.getMessage()
                    : "did not start: it " + Deaths.ended(status)
                            + (diagnostics.isEmpty() ? "" : " (\"" + diagnostics + "\")")
                            + (status == WEAKER_WALLS_REFUSED ? "; IsolationOptions.acceptWeakerWalls(true) lets it"
                                    + " run with weaker walls" : "");
            throw new IllegalStateException("the sandbox's worker " + why, e);
        } finally {
            timeout.cancel(false);
        }
    }

    /** The evaluation, under the lock. */
    private TclResult evaluate(String script, Limits limits) {
        checkOpen();
        byte[] frame = new Wire.Out(Wire.EVAL).str(script).i64(limits.commands().orElse(-1))
                .i32(limits.resultLength().orElse(-1))
                .i64(options.outputLimit() == Long.MAX_VALUE ? -1 : options.outputLimit()).bytes();
        if (slot.worker == null) {
            slot.worker = freshWorker();
        }
        failures.clear();
        Run run = new Run(slot.worker, limits);
        running = run;
        try {
            return run.evaluate(script, frame);
        } catch (IOException e) {
            throw run.died(e);
        } finally {
            running = null;
            run.finish();
            if (slot.worker != null && !run.leftWorkerUsable()) {
                // Killed just as its result came, or left inside an evaluation by a failure of
                // the host's own: the next evaluation gets a fresh worker.
                slot.run();
            }
        }
    }

    /**
     * One evaluation in the worker: reads its frames, runs the granted commands and delivers the
     * output on the evaluating thread, and takes the stops that other threads ask for.
     *
     * <p>The host has the turn while the worker waits for it (before the EVAL is written, and
     * while a granted command runs): a stop asked for then is sent when the host gives the turn
     * back, and a kill falls due then, so that no worker is killed while the host runs a
     * command of its own.
     */
    private final class Run {
        private final Worker worker;
        private final Limits limits;
        private final long start = System.nanoTime();
        /** Read and written by the evaluating thread alone. */
        private long outputBytes;
        private String panic;
        /** This and the fields below are guarded by this. */
        private boolean hostTurn = true;
        private boolean finished;
        private boolean resulted;
        private Deaths.Stop stop;
        private boolean cancelSent;
        private Deaths.Kill kill;
        private boolean killDue;
        private String breach;
        private ScheduledFuture<?> deadline;
        private ScheduledFuture<?> killer;

        Run(Worker worker, Limits limits) {
            this.worker = worker;
            this.limits = limits;
        }

        /** Sends the script and serves the worker until its RESULT. */
        TclResult evaluate(String script, byte[] frame) throws IOException {
            worker.send(frame);
            if (limits.time().isPresent()) {
                long left = limits.time().get().toNanos() - (System.nanoTime() - start);
                synchronized (this) {
                    deadline = Launcher.TIMER.schedule(() -> stop(Deaths.Stop.TIME), Math.max(left, 0),
                            TimeUnit.NANOSECONDS);
                }
            }
            giveTurn();
            while (true) {
                Wire.In f = worker.read();
                switch (f.type) {
                    case Wire.OUTPUT -> output(f);
                    case Wire.CALL -> call(f);
                    case Wire.PANIC -> {
                        panic = f.str();    // the worker aborts next: its end is read as a death
                        f.end();
                    }
                    case Wire.RESULT -> {
                        return result(f, script);
                    }
                    default -> throw new Wire.BreachException("frame " + f.type + " during an evaluation");
                }
            }
        }

        /** Hands a piece of output to its handler, within the limit. */
        private void output(Wire.In f) throws IOException {
            int stream = f.u8();
            long bytes = f.remaining() - 4;
            String text = f.str();
            f.end();
            outputBytes += bytes;
            if (outputBytes > options.outputLimit()) {
                throw killFor(Deaths.Kill.OUTPUT, "output past the limit");
            }
            Consumer<String> handler = (stream == Wire.STDOUT ? options.output() : options.errorOutput())
                    .orElse(null);
            if (handler == null) {
                throw killFor(Deaths.Kill.BREACH, "output to stream " + stream + ", which the sandbox lacks");
            }
            try {
                handler.accept(text);
            } catch (RuntimeException | Error e) {
                Thread t = Thread.currentThread();
                t.getUncaughtExceptionHandler().uncaughtException(t, e);
            }
        }

        /** Runs a granted command and answers; a stopped evaluation's calls fail at once. */
        private void call(Wire.In f) throws IOException {
            int n = f.count(4);
            if (n == 0 || n > Wire.MAX_CALL_WORDS) {
                throw killFor(Deaths.Kill.BREACH, "a CALL of " + n + " words");
            }
            String[] words = new String[n];
            for (int i = 0; i < n; i++) {
                words[i] = f.str();
            }
            f.end();
            TclCommand command = grants.get(words[0]);
            boolean stopped;
            synchronized (this) {
                hostTurn = true;
                stopped = stop != null;
            }
            Wire.Out answer = new Wire.Out(Wire.ANSWER);
            if (command == null || stopped) {
                String message = stopped ? "the evaluation was stopped"
                        : "no command \"" + words[0] + "\" was granted";
                answer.u8(0).str(message).str("");
            } else {
                try {
                    String result = command.call(words);
                    answer.u8(1).str(result == null ? "" : result).str("");
                } catch (Throwable t) {
                    String message = t.getMessage() == null ? "error" : t.getMessage();
                    String code = t instanceof TclException te && te.errorCode() != null ? te.errorCode()
                            : TclList.of("JAVA", t.getClass().getName(), t.getMessage() == null ? "" : t.getMessage());
                    failures.note(t, message, code);
                    answer = new Wire.Out(Wire.ANSWER).u8(0).str(message).str(code);
                }
            }
            byte[] frame;
            try {
                frame = answer.bytes();
            } catch (IllegalArgumentException tooLong) {
                frame = new Wire.Out(Wire.ANSWER).u8(0).str("the command's " + tooLong.getMessage()).str("").bytes();
            }
            worker.send(frame);
            giveTurn();
        }

        /** The evaluation's outcome from its RESULT. */
        private TclResult result(Wire.In f, String script) throws IOException {
            int stopped = f.u8();
            int code = f.i32();
            String result = f.str();
            int n = f.count(8);
            Map<String, String> returnOptions = new LinkedHashMap<>();
            for (int i = 0; i < n; i++) {
                String key = f.str();
                returnOptions.put(key, f.str());
            }
            f.end();
            Deaths.Stop why;
            synchronized (this) {
                finished = true;
                resulted = true;
                why = stop;
            }
            if (stopped == 0 && why != null && code == NativeTclWrapper.TCL_ERROR) {
                // The cancel unwound through a granted command that failed because the
                // evaluation was stopped: the error is the stop's, not the script's.
                stopped = 1;
            }
            switch (stopped) {
                case 0:
                    break;
                case 1:
                    throw why == Deaths.Stop.TIME ? new TclLimitException(TclLimitException.Limit.TIME, "time limit exceeded")
                            : new TclCancelledException();
                case 2:
                    throw new TclLimitException(TclLimitException.Limit.COMMANDS, result);
                case 3:
                    throw new TclLimitException(TclLimitException.Limit.RESULT_LENGTH, result);
                case 4:
                    throw new TclLimitException(TclLimitException.Limit.OUTPUT, "output limit of "
                            + options.outputLimit() + " bytes exceeded");
                default:
                    throw killFor(Deaths.Kill.BREACH, "a RESULT with stop " + stopped);
            }
            if (code != NativeTclWrapper.TCL_ERROR) {
                returnOptions.clear();      // as in-process: the options of errors only
            }
            TclResult r = new TclResult(code, result, returnOptions);
            if (!r.isError()) {
                return r;
            }
            // Untrusted: its -errorinfo may name any file, which is never read for the line.
            ScriptLines.Place p = ScriptLines.locate(script, null, r.errorInfo(), r.errorLine(), false);
            return new TclResult(code, result, returnOptions, p.line(), p.file());
        }

        /** Asks for the evaluation to stop: now, or when the host gives the turn back. */
        synchronized void stop(Deaths.Stop why) {
            if (finished || stop != null) {
                return;
            }
            stop = why;
            if (!hostTurn) {
                sendCancel();
            }
        }

        /** The worker has the turn again: a stop asked for meanwhile is sent, a due kill made. */
        private synchronized void giveTurn() {
            hostTurn = false;
            if (killDue) {
                killNow(Deaths.Kill.GRACE);
            } else if (stop != null && !cancelSent) {
                sendCancel();
            }
        }

        private void sendCancel() {
            cancelSent = true;
            CANCELS.execute(() -> {
                // Under the worker's lock, which every frame's sending takes: once this
                // evaluation's RESULT is in, the next evaluation's EVAL may follow, and a
                // CANCEL written after it would stop that one instead.
                synchronized (worker) {
                    synchronized (this) {
                        if (finished) {
                            return;
                        }
                    }
                    try {
                        worker.send(CANCEL_FRAME);
                    } catch (IOException e) {
                        // Gone already: its end is being read.
                    }
                }
            });
            killer = Launcher.TIMER.schedule(this::graceOver, options.killGrace().toNanos(), TimeUnit.NANOSECONDS);
        }

        private synchronized void graceOver() {
            if (finished) {
                return;
            }
            if (hostTurn) {
                killDue = true;
            } else {
                killNow(Deaths.Kill.GRACE);
            }
        }

        private void killNow(Deaths.Kill why) {
            if (kill == null) {
                kill = why;
            }
            worker.kill();
        }

        /** Kills the worker for a fault of its own; the exception to throw from the reading. */
        private synchronized IOException killFor(Deaths.Kill why, String what) {
            breach = what;
            killNow(why);
            return new Wire.BreachException(what);
        }

        /** Whether the worker's RESULT came and the host did not kill it. */
        synchronized boolean leftWorkerUsable() {
            return resulted && kill == null;
        }

        /** The evaluation is over: no deadline or kill is left to come. */
        synchronized void finish() {
            finished = true;
            if (deadline != null) {
                deadline.cancel(false);
            }
            if (killer != null) {
                killer.cancel(false);
            }
        }

        /** The exception for the worker's end while evaluating; the sandbox has no worker then. */
        RuntimeException died(IOException e) {
            Deaths.Kill why;
            Deaths.Stop stopped;
            synchronized (this) {
                finished = true;
                if (e instanceof Wire.BreachException && kill == null) {
                    breach = e.getMessage();
                    killNow(Deaths.Kill.BREACH);
                }
                why = kill;
                stopped = stop;
            }
            int status = worker.awaitExit();
            slot.worker = null;
            return Deaths.exception(why, stopped, breach, panic, status, worker.diagnostics(), options,
                    worker.pid());
        }
    }
}
