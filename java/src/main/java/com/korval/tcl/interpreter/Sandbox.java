package com.korval.tcl.interpreter;

import com.korval.tcl.internal.ClockNames;
import com.korval.tcl.internal.TclScripts;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.security.SecureRandom;
import java.time.ZoneId;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A place to run scripts that are not trusted: one of Tcl's safe interpreters, made inside a
 * {@link NativeTclWrapper} (the host), with {@link Limits} on each evaluation and cancellation
 * from any thread.
 *
 * <p>What a script finds there: Tcl's safe commands (strings, lists, dicts, expressions,
 * procedures, {@code after}, {@code vwait}, {@code clock}, {@code encoding}'s conversions...),
 * and nothing that reaches the host or the process: no files, sockets, {@code exec},
 * {@code load}, {@code source}, environment, standard channels or {@code exit}, no child
 * interpreters (a child would run outside the limits), and none of what Tcl's safe interpreter
 * still reaches besides: process-wide state ({@code encoding system} answers but cannot be
 * set), {@code chan pipe}, {@code info hostname}, {@code pid}, {@code ::tcl::unsupported::*} and
 * the unchecked C helpers of {@code ::tcl::clock}. Its {@code clock} runs in a helper
 * interpreter of the sandbox's own under the sandbox's limits, in the time zone the application
 * sets ({@link #setTimeZone}) and the JVM's default locale, whatever the process's
 * environment says. Java commands and channels are there only when the application
 * grants them, one by one ({@link #grant}, {@link #shareChannel}). The host's own commands, its
 * {@code java} command among them, are out of reach.
 *
 * <pre>{@code
 * try (Sandbox box = new Sandbox(tcl, Limits.none().time(Duration.ofSeconds(1)).commands(100_000))) {
 *     box.grant("lookup", words -> catalogue.get(words[1]));
 *     TclResult r = box.eval(untrustedScript);     // or TclLimitException, TclCancelledException
 * }
 * }</pre>
 *
 * <p>A script that passes a limit ends with {@link TclLimitException}, one that is cancelled with
 * {@link TclCancelledException}; no {@code catch} or {@code try} in it holds either up. The
 * sandbox, the host and the JVM go on; procedures and variables the script made stay for the
 * next evaluation. Between evaluations the sandbox runs nothing: timers ({@code after}) a script
 * left behind are dropped when its evaluation ends.
 *
 * <p>What no sandbox stops: Tcl aborts the process when a single value grows past its limit of
 * 2 GB ({@code append} doubling a string 31 times) and when memory runs out ({@code lrepeat} of
 * a billion elements). Run scripts that may do so in a process of their own.
 *
 * <p>Like its host, a sandbox is used on the host's thread; only {@link #cancel()} may be called
 * from any thread. Closing the host deletes its sandboxes too.
 */
public final class Sandbox implements AutoCloseable {
    /** How often a running evaluation with a command limit looks at Tcl's command counter. */
    static final long TICK_MILLIS = 10;

    private static final AtomicLong NUMBER = new AtomicLong();

    /** The host's side, evaluated in the host (tcl/sandbox.tcl says what it does). */
    private static final String HOST_SIDE = TclScripts.text("sandbox.tcl");

    private static final SecureRandom RANDOM = new SecureRandom();

    private final NativeTclWrapper host;
    /** The sandbox's path in the host. */
    private final String name;
    /** The host's namespace for this sandbox's Java commands. */
    private final String namespace;
    /** Marks the result limit's error, which a script cannot make itself. */
    private final String resultToken = Long.toHexString(RANDOM.nextLong());
    /** The host's command behind each granted name. */
    private final Map<String, String> grants = new HashMap<>();
    private Limits limits;
    private ZoneId timeZone = ZoneId.systemDefault();
    /** The command limit of the evaluation in progress, if it has one. */
    private CommandBudget budget;
    private boolean closed;
    private boolean evaluating;

    /**
     * The host's stops' scope of the evaluation in progress, which cancel() and the time limit
     * stop (see {@link Stops}); null when none runs. Read by cancel() on any thread.
     */
    private volatile Stops.Scope running;

    /**
     * A sandbox without limits in the host; made on the host's thread.
     *
     * @param host the interpreter that holds the sandbox, open
     * @throws TclException when Tcl cannot make the safe interpreter
     * @throws IllegalStateException when the host is closed, or on another thread than the
     *     host's
     */
    public Sandbox(NativeTclWrapper host) {
        this(host, Limits.none());
    }

    /**
     * A sandbox whose evaluations have the given limits unless they are given others; made on
     * the host's thread.
     *
     * @param host the interpreter that holds the sandbox, open
     * @param limits the default limits of its evaluations
     * @throws TclException when Tcl cannot make the safe interpreter
     * @throws IllegalStateException when the host is closed, or on another thread than the
     *     host's
     */
    public Sandbox(NativeTclWrapper host, Limits limits) {
        this.host = Objects.requireNonNull(host, "host must not be null");
        this.limits = Objects.requireNonNull(limits, "limits must not be null");
        host.checkUsable();
        name = "korval_sandbox" + NUMBER.incrementAndGet();
        namespace = "::korval::sandbox::" + name;
        host.evalOrThrow(HOST_SIDE);
        host.evalOrThrow(NativeTclParser.mergeList("namespace", "eval", namespace, ""));
        try {
            host.evalOrThrow(NativeTclParser.mergeList("::korval::sandbox::create", name,
                    ClockNames.locale(Locale.getDefault())));
            host.registerCommand(namespace + "::check", this::check);
            setTimeZone(timeZone);
        } catch (RuntimeException | Error e) {
            close();
            throw e;
        }
    }

    /**
     * The limits of evaluations that are given none.
     *
     * @return the default limits
     */
    public Limits limits() {
        return limits;
    }

    /**
     * Sets the limits of later evaluations that are given none; on the host's thread.
     *
     * @param limits the new default limits
     */
    public void setLimits(Limits limits) {
        this.limits = Objects.requireNonNull(limits, "limits must not be null");
    }

    /**
     * Gives the sandbox a command whose work {@code command} does, on the host's thread, as
     * {@link NativeTclWrapper#registerCommand} describes; {@code words[0]} is the name granted.
     * The command is the sandbox's only way to the application, so it must treat its words as
     * untrusted input. Granting a name again replaces the command. Called on the host's thread.
     *
     * @param commandName the command's name inside the sandbox
     * @param command the command's work; it receives the sandbox's words, its name first
     * @throws TclException when Tcl refuses the alias
     * @throws IllegalStateException when the sandbox or its host is closed, or on another thread
     *     than the host's
     */
    public void grant(String commandName, TclCommand command) {
        Objects.requireNonNull(commandName, "commandName must not be null");
        Objects.requireNonNull(command, "command must not be null");
        checkOpen();
        String hostName = grants.computeIfAbsent(commandName,
                n -> namespace + "::grant" + grants.size());
        host.registerCommand(hostName,
                words -> command.call(Arrays.copyOfRange(words, 1, words.length)));
        host.evalOrThrow(NativeTclParser.mergeList("interp", "alias", name, commandName, "",
                hostName, commandName));
    }

    /**
     * Lets the sandbox's scripts use one of the host's channels under its name, e.g.
     * {@code stdout} after {@link NativeTclWrapper#redirectStandardOutput}. Called on the host's
     * thread.
     *
     * <p>The sandbox gets a channel of its own that forwards text to the host's channel (and
     * from it, for one that reads), and its commands take the host's name for it. Whatever a
     * script does to its channel ({@code chan push}, {@code zlib push}, {@code fconfigure},
     * {@code close}) acts on its own channel: the host's channel keeps its configuration and
     * what others write to it, and what cannot be forwarded ({@code seek}, {@code chan
     * truncate}) fails. Its own channel is unbuffered, so what it writes reaches the host's
     * channel at once, to be buffered there as the host's channel buffers.
     *
     * @param channelName the host's channel
     * @throws TclException when the host has no channel of that name
     * @throws IllegalStateException when the sandbox or its host is closed, or on another thread
     *     than the host's
     */
    public void shareChannel(String channelName) {
        Objects.requireNonNull(channelName, "channelName must not be null");
        checkOpen();
        host.evalOrThrow(NativeTclParser.mergeList("::korval::sandbox::share", name, channelName));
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
     * Sets the local time zone of the sandbox's {@code clock} for later evaluations (scripts
     * cannot read the process's environment to find one). Called on the host's thread.
     *
     * @param zone the zone: a region ({@code Europe/Paris}) that Tcl's time zone data holds,
     *     or a fixed offset
     * @throws IllegalStateException when the sandbox or its host is closed, or on another thread
     *     than the host's
     */
    public void setTimeZone(ZoneId zone) {
        Objects.requireNonNull(zone, "zone must not be null");
        checkOpen();
        host.evalOrThrow(NativeTclParser.mergeList("::korval::sandbox::setZone", name, ClockNames.zone(zone)));
        timeZone = zone;
    }

    /**
     * Evaluates an untrusted script with the sandbox's limits; see {@link #eval(String, Limits)}.
     *
     * @param script the untrusted script
     * @return the completion code, the result and, for errors, the return options
     * @throws TclLimitException when the script passed one of the limits
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws IllegalStateException when the sandbox is closed, on another thread than the
     *     host's, or from inside one of this sandbox's own evaluations
     */
    public TclResult eval(String script) {
        return eval(script, limits);
    }

    /**
     * Evaluates an untrusted script at the sandbox's global level under the given limits.
     *
     * @param script the untrusted script
     * @param limits the limits of this evaluation
     * @return the completion code, the result and, for errors, the return options as the
     *     script made them, without frames of the host's; Tcl tells the line of an error only
     *     inside the sandbox itself, so they hold no {@code -errorline}, and
     *     {@link TclResult#scriptLine()} gives the line of the script
     * @throws TclLimitException when the script passed one of the limits
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws IllegalStateException when the sandbox is closed, on another thread than the
     *     host's, or from inside one of this sandbox's own evaluations (a granted command)
     */
    public TclResult eval(String script, Limits limits) {
        Objects.requireNonNull(script, "script must not be null");
        Objects.requireNonNull(limits, "limits must not be null");
        checkOpen();
        if (evaluating) {
            throw new IllegalStateException("the sandbox is evaluating already (a granted command"
                    + " cannot evaluate in its own sandbox)");
        }
        evaluating = true;
        try {
            budget = limits.commands().isPresent()
                    ? new CommandBudget(limits.commands().getAsLong(), CommandBudget.C_LIMIT_FLOOR) : null;
            host.evalOrThrow(NativeTclParser.mergeList("::korval::sandbox::arm", name, namespace + "::check"));
            Stops stops = host.stops();
            TclResult r = null;
            TclCancelledException outerStop = null;
            Stops.Why why;
            // The time limit and cancel() stop the scope as they stop the host's own
            // evaluations; the host's run procedure cannot catch that either. The scope's
            // close runs the clean-up also after a stop of the scope or one around it.
            Stops.Scope scope = stops.open(limits.time().isPresent()
                    ? Limits.none().time(limits.time().get()) : null);
            scope.cleanup = this::stopped;
            running = scope;
            try {
                r = host.eval(runCommand(script, limits));
            } catch (TclCancelledException stopped) {
                outerStop = stopped;        // this scope's stop, thrown below, or an outer one
            } finally {
                running = null;
                why = stops.close(scope);
            }
            if (why != null) {
                throw why.exception();
            }
            if (outerStop != null) {
                throw outerStop;            // the stop of a scope around this one goes on
            }
            // Untrusted: its -errorinfo may name any file, which is never read for the line.
            r = outcome(r).locatedIn(script, null, -1, false);
            if (r.isError()) {
                throwIfStopped(r);
            }
            return r;
        } finally {
            budget = null;
            evaluating = false;
        }
    }

    /**
     * Ends an evaluation in the host: drops the script's timers and sets the limits that keep
     * the sandbox still until the next one. Fails only while an exit unwinds the host, which
     * the exit's report then says.
     */
    private void stopped() {
        TclResult stopped = host.eval(NativeTclParser.mergeList("::korval::sandbox::stop", name));
        if (stopped.isOk() && budget != null) {
            budget.advance((int) count(stopped));
        }
    }

    /**
     * Evaluates like {@link #eval(String)}, throwing {@link TclException} when the code is not
     * {@link NativeTclWrapper#TCL_OK}.
     *
     * @param script the untrusted script
     * @return the result, whose code is {@link NativeTclWrapper#TCL_OK}
     * @throws TclException carrying the code, the result and the return options
     * @throws TclLimitException when the script passed one of the limits
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws IllegalStateException as {@link #eval(String)} throws it
     */
    public TclResult evalOrThrow(String script) {
        TclResult r = eval(script);
        if (r.code() != NativeTclWrapper.TCL_OK) {
            throw new TclException(r);
        }
        return r;
    }

    /**
     * Stops the evaluation in progress, which then throws {@link TclCancelledException}, as
     * {@link NativeTclWrapper#cancel()} stops the host's own (a single long command ends first).
     * May be called from any thread. Does nothing when no evaluation is in progress; the next
     * one runs as usual.
     */
    public void cancel() {
        Stops.Scope scope = running;
        if (scope != null) {
            host.stops().cancel(scope, Stops.Why.CANCEL);
        }
    }

    /**
     * Whether the sandbox is closed.
     *
     * @return whether {@link #close()} has run, or the host was closed
     */
    public boolean isClosed() {
        return closed || host.isClosed();
    }

    /**
     * Deletes the sandbox's interpreter and the host's commands serving it. Closing twice is
     * quiet; so is closing after the host was closed.
     *
     * @throws IllegalStateException on another thread than the host's, or from inside one of
     *     the sandbox's evaluations
     */
    @Override
    public void close() {
        if (closed) {
            return;
        }
        if (evaluating) {
            throw new IllegalStateException("cannot close the sandbox from inside its own evaluation");
        }
        closed = true;
        if (host.isClosed()) {
            return;
        }
        // Also while a stop of the host's evaluations unwinds it (the sandbox closed by a
        // try-with-resources around a cancelled evaluation).
        host.stops().cleanUp(() -> {
            host.eval(NativeTclParser.mergeList("::korval::sandbox::delete", name));
            host.eval(NativeTclParser.mergeList("namespace", "delete", namespace));
        }, false);
        grants.clear();
    }

    /**
     * The host's command that runs the script in the sandbox. The script is a word of it whose
     * characters stand as they are, so that the host's check of how deep a script nests reads
     * the script's own brackets: braced as a list element when Tcl can brace it, else with its
     * backslashes and braces escaped inside braces, which the run procedure undoes.
     */
    private String runCommand(String script, Limits limits) {
        String word = NativeTclParser.mergeList(script);
        boolean encoded = !script.isEmpty() && !word.startsWith("{") && !word.equals(script);
        if (encoded) {
            StringBuilder b = new StringBuilder(script.length() + 16).append('{');
            for (int i = 0; i < script.length(); i++) {
                char c = script.charAt(i);
                if (c == '\\' || c == '{' || c == '}') {
                    b.append('\\');
                }
                b.append(c);
            }
            word = b.append('}').toString();
        }
        String cap = limits.resultLength().isPresent() ? Integer.toString(limits.resultLength().getAsInt()) : "{}";
        return "::korval::sandbox::run " + name + " " + word + " " + (encoded ? "1" : "0") + " " + cap + " "
                + resultToken;
    }

    /**
     * The host's questions while the sandbox runs, on the host's thread: {@code tick ?COUNT?}
     * (with Tcl's command count now) is answered by the time (Tcl's clock, milliseconds) of the
     * next look, empty to let the limits strike now, the value for the command limit, empty for
     * none or when no count was given, and whether the look must read the count (which only
     * Tcl's counter about to wrap needs, since reading it is a command in the sandbox, which
     * replaces its last command's result); {@code spent N} (commands its clock's helper ran) by the value for the command
     * limit.
     */
    private String check(String[] words) {
        if (words.length == 3 && words[1].equals("spent")) {
            if (budget == null) {
                return "";
            }
            budget.spend(Long.parseLong(words[2]));
            return Integer.toString(budget.tclLimit());
        }
        boolean counted = words.length == 3 && budget != null;
        if (counted) {
            budget.advance((int) Long.parseLong(words[2]));
        }
        String limit = counted ? Integer.toString(budget.tclLimit()) : "";
        boolean read = !counted && budget != null && budget.needsLooks();
        return NativeTclParser.mergeList(nextTick(), limit, read ? "1" : "0");
    }

    /**
     * The time (Tcl's clock, milliseconds) of the next look, or an empty text to let the time
     * limit strike now: when the evaluation is past its command limit (which the looks enforce
     * where Tcl's counter has wrapped). Cancels and the time limit reach the sandbox through the
     * host's stops instead.
     */
    private String nextTick() {
        if (budget != null && budget.exceeded()) {
            return "";
        }
        return Long.toString(System.currentTimeMillis() + TICK_MILLIS);
    }

    /**
     * Throws the limit that ended an evaluation in an error, if one did: the error must be one
     * that a limit raises, and the limit must really have been passed, so that a script cannot
     * fake one with {@code error}.
     */
    private void throwIfStopped(TclResult r) {
        String code = r.errorCode() == null ? "" : r.errorCode();
        boolean limitError = code.startsWith("TCL LIMIT ") || r.result().equals("limit exceeded");
        if (limitError && budget != null && budget.exceeded()) {
            throw new TclLimitException(TclLimitException.Limit.COMMANDS, "command count limit exceeded");
        }
        if (code.equals("KORVAL LIMIT RESULT " + resultToken)) {
            throw new TclLimitException(TclLimitException.Limit.RESULT_LENGTH, r.result());
        }
    }

    /**
     * The sandbox script's own outcome from the host's run procedure, which returns the result
     * and leaves the code and the return options in this sandbox's namespace (so that the
     * host's frames are not added to them).
     */
    private TclResult outcome(TclResult run) {
        if (!run.isOk()) {
            return run;             // the host's own failure (an exit unwinding it)
        }
        int code = Integer.parseInt(host.getVar(namespace + "::code"));
        if (code != NativeTclWrapper.TCL_ERROR) {
            return TclResult.of(code, run.result(), null);
        }
        int n = Integer.parseInt(host.getVar(namespace + "::count"));
        String[] options = new String[2 * n];
        for (int i = 0; i < n; i++) {
            options[2 * i] = host.getVar(namespace + "::k" + i);
            options[2 * i + 1] = host.getVar(namespace + "::v" + i);
        }
        return TclResult.of(code, run.result(), options);
    }

    private static long count(TclResult r) {
        return Long.parseLong(r.result().trim());
    }

    private void checkOpen() {
        host.checkUsable();
        if (closed) {
            throw new IllegalStateException("the sandbox is closed");
        }
    }
}
