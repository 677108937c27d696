package com.korval.tcl.interpreter;

import com.korval.tcl.internal.Futures;
import com.korval.tcl.internal.TclScripts;
import com.korval.tcl.internal.VirtualThreads;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Function;

/**
 * Tcl values as Java numbers, booleans, lists and maps, and back, by Tcl 8.6's own rules.
 *
 * <p>Every value in Tcl is a string; these methods read one as Tcl's commands read it:
 *
 * <ul>
 *   <li>integers as {@code incr} and {@code string is entier} take them: decimal, {@code 0x1F},
 *       {@code 0o17}, {@code 0b101}, and a leading zero for octal ({@code 017} is 15,
 *       {@code 08} no integer), with an optional sign and blanks (ASCII white space) around;
 *       Tcl's integers have no size limit, so a value beyond a Java {@code long} (or
 *       {@code int}) is refused rather than cut;
 *   <li>floating-point numbers as {@code expr {double($v)}} takes them: integers of any of those
 *       forms, {@code 1e3}, {@code .5}, {@code Inf}, {@code -Infinity}, {@code NaN}; a value
 *       too large for a double is an infinity, as in Tcl; Tcl's parser reads {@code NaN} (which
 *       its arithmetic then refuses), and it is {@link Double#NaN} here;
 *   <li>booleans as Tcl's boolean options and {@code string is boolean} take them: {@code 1},
 *       {@code 0}, and {@code true}/{@code false}, {@code yes}/{@code no}, {@code on}/{@code off}
 *       in any case and any unique abbreviation ({@code t}, {@code of}); other numbers, which
 *       {@code if} would take for true or false, and blanks around are refused;
 *   <li>lists and dicts by Tcl's list syntax (braces, quotes, backslashes) and its dict rules
 *       (a key given twice keeps its last value, in the place of its first).
 * </ul>
 *
 * <p>A value that Tcl does not read as asked is an {@link IllegalArgumentException} naming it
 * (for numbers its subclass {@link NumberFormatException}), with Tcl's reason where Tcl gives
 * one ("unmatched open brace in list").
 *
 * <p><b>Where the conversions run.</b> Values whose reading Java can give exactly as Tcl
 * (plain decimal integers of up to 18 digits with an optional sign, for a double up to 15;
 * {@code 0}, {@code 1}, {@code true}, {@code false}, {@code yes}, {@code no}, {@code on},
 * {@code off} as booleans) are read in Java, in tens of nanoseconds. The others: not in the
 * application's interpreters, whose scripts may
 * have renamed or redefined any command, and not by Java code that copies Tcl's rules: each
 * platform thread that converts gets a small Tcl interpreter of this class's own, made on its
 * first conversion, which nothing else can reach; it holds a few procedures that ask Tcl itself
 * ({@code string is entier -strict}, {@code expr}, {@code {*}} expansion, {@code dict for}), the
 * value always passed as a word, never as code. Like any interpreter of the library it ends with
 * its thread (until then it takes some 300 KB). A virtual thread, which cannot own an
 * interpreter (it moves between OS threads), hands its conversions to one platform thread of this
 * class's own and waits for them. So any thread may convert, and a {@link TclResult} converts
 * the same wherever it went: kept after its interpreter was closed, or taken from a
 * {@link TclThread}'s future on another thread.
 *
 * <p>The other way ({@link #list}, {@link #dict}, {@link #toTcl}) needs no interpreter: lists are
 * quoted by Tcl's own list routine, numbers and booleans written in a form that Tcl reads back as
 * the same value.
 *
 * <pre>{@code
 * long n = TclValues.asLong("0x1F");                          // 31
 * List<String> words = TclValues.asList("a {b c} d");         // [a, b c, d]
 * String list = TclValues.list(List.of("x y", 2, true));      // {x y} 2 1
 * }</pre>
 */
public final class TclValues {
    /** Texts in messages are cut to about this many characters. */
    private static final int SHOWN_CHARS = 200;

    /** Tcl's form of the Java boolean values. */
    private static final String TRUE = "1";
    private static final String FALSE = "0";

    private TclValues() {}

    // ---------------------------------------------------------------------------------------
    // Tcl values to Java

    /**
     * Reads a Tcl integer that fits a Java {@code int}.
     *
     * @param value the Tcl value to read
     * @return the integer
     * @throws NumberFormatException when Tcl reads no integer in the value, or one beyond the
     *     range of {@code int}
     */
    public static int asInt(String value) {
        if (isPlainDecimal(Objects.requireNonNull(value, "value must not be null"), 9)) {
            return Integer.parseInt(value);
        }
        BigInteger n = asBigInteger(value);
        if (n.bitLength() >= Integer.SIZE) {
            throw new NumberFormatException("integer " + shown(value) + " is beyond the range of"
                    + " a Java int");
        }
        return n.intValue();
    }

    /**
     * Reads a Tcl integer that fits a Java {@code long}.
     *
     * @param value the Tcl value to read
     * @return the integer
     * @throws NumberFormatException when Tcl reads no integer in the value, or one beyond the
     *     range of {@code long}
     */
    public static long asLong(String value) {
        if (isPlainDecimal(Objects.requireNonNull(value, "value must not be null"), 18)) {
            return Long.parseLong(value);
        }
        BigInteger n = asBigInteger(value);
        if (n.bitLength() >= Long.SIZE) {
            throw new NumberFormatException("integer " + shown(value) + " is beyond the range of"
                    + " a Java long");
        }
        return n.longValue();
    }

    /**
     * Reads a Tcl integer of any size.
     *
     * @param value the Tcl value to read
     * @return the integer
     * @throws NumberFormatException when Tcl reads no integer in the value
     */
    public static BigInteger asBigInteger(String value) {
        if (isPlainDecimal(Objects.requireNonNull(value, "value must not be null"), 18)) {
            return BigInteger.valueOf(Long.parseLong(value));
        }
        String decimal = convert(Conversion.INTEGER, value);
        if (decimal == null) {
            throw new NumberFormatException("expected integer but got " + shown(value));
        }
        return new BigInteger(decimal);
    }

    /**
     * Reads a Tcl floating-point number (integers included).
     *
     * @param value the Tcl value to read
     * @return the number; an infinity for a value too large for a double
     * @throws NumberFormatException when Tcl reads no number in the value
     */
    public static double asDouble(String value) {
        if (isPlainDecimal(Objects.requireNonNull(value, "value must not be null"), 15)) {
            return Long.parseLong(value);       // exact: below 2^53
        }
        String tclForm = convert(Conversion.DOUBLE, value);
        if (tclForm == null) {
            throw new NumberFormatException("expected floating-point number but got "
                    + shown(value));
        }
        switch (tclForm) {
            case "Inf":
                return Double.POSITIVE_INFINITY;
            case "-Inf":
                return Double.NEGATIVE_INFINITY;
            default:
                // Tcl's shortest form that reads back as the same double; Java reads it so too.
                return Double.parseDouble(tclForm);
        }
    }

    /**
     * Reads a Tcl boolean value.
     *
     * @param value the Tcl value to read
     * @return its truth
     * @throws IllegalArgumentException when the value is no Tcl boolean
     */
    public static boolean asBoolean(String value) {
        switch (Objects.requireNonNull(value, "value must not be null")) {
            // Tcl's own words for the two values, as Tcl writes them; others ask Tcl.
            case "1": case "true": case "yes": case "on":
                return true;
            case "0": case "false": case "no": case "off":
                return false;
            default:
                break;
        }
        String truth = convert(Conversion.BOOLEAN, value);
        if (truth == null) {
            throw new IllegalArgumentException("expected boolean value but got " + shown(value));
        }
        return truth.equals(TRUE);
    }

    /**
     * Splits a Tcl list into its elements.
     *
     * @param value the Tcl value to read
     * @return the elements, unmodifiable; none for an empty or blank value
     * @throws IllegalArgumentException when the value is no well-formed list
     */
    public static List<String> asList(String value) {
        String[] words = collect(Conversion.LIST, value, "list");
        return Collections.unmodifiableList(Arrays.asList(words).subList(1, words.length));
    }

    /**
     * Reads a Tcl dict: its keys and values in Tcl's order, a key given twice with its last value
     * in the place of its first.
     *
     * @param value the Tcl value to read
     * @return the entries, unmodifiable
     * @throws IllegalArgumentException when the value is no well-formed dict (no list, or a key
     *     without its value)
     */
    public static Map<String, String> asDict(String value) {
        String[] words = collect(Conversion.DICT, value, "dict");
        Map<String, String> entries = new LinkedHashMap<>();
        for (int i = 1; i + 1 < words.length; i += 2) {
            entries.put(words[i], words[i + 1]);
        }
        return Collections.unmodifiableMap(entries);
    }

    // ---------------------------------------------------------------------------------------
    // Java values to Tcl

    /**
     * Writes an integer in Tcl's form.
     *
     * @param value the integer
     * @return its decimal digits
     */
    public static String toTcl(long value) {
        return Long.toString(value);
    }

    /**
     * A double in a form that Tcl reads as the same double: Java's decimal form, or Tcl's names
     * {@code Inf}, {@code -Inf} and {@code NaN}.
     *
     * @param value the number
     * @return its Tcl form
     */
    public static String toTcl(double value) {
        if (Double.isNaN(value)) {
            return "NaN";
        }
        if (Double.isInfinite(value)) {
            return value > 0 ? "Inf" : "-Inf";
        }
        return Double.toString(value);
    }

    /**
     * Writes a boolean in Tcl's form, as its commands give one.
     *
     * @param value the truth
     * @return {@code 1} or {@code 0}
     */
    public static String toTcl(boolean value) {
        return value ? TRUE : FALSE;
    }

    /**
     * A Java value as a Tcl value: a string or character as it is; {@code Byte}, {@code Short},
     * {@code Integer}, {@code Long} and {@code BigInteger} as integers; {@code Double} as by
     * {@link #toTcl(double)}, {@code Float} as the double its decimal form names (so 0.1f is
     * {@code 0.1}); {@code Boolean} as by {@link #toTcl(boolean)}; a collection as a list and a
     * map as a dict, their elements converted alike, nested ones too.
     *
     * @param value the Java value
     * @return its Tcl form
     * @throws NullPointerException when the value is null, or holds a null element
     * @throws IllegalArgumentException for another type, or a map two of whose keys have the
     *     same Tcl form
     */
    public static String toTcl(Object value) {
        Objects.requireNonNull(value, "value must not be null");
        if (value instanceof CharSequence || value instanceof Character) {
            return value.toString();
        }
        if (value instanceof Integer || value instanceof Long || value instanceof Short
                || value instanceof Byte || value instanceof BigInteger) {
            return value.toString();
        }
        if (value instanceof Double) {
            return toTcl((double) (Double) value);
        }
        if (value instanceof Float) {
            Float f = (Float) value;
            return f.isNaN() || f.isInfinite() ? toTcl(f.doubleValue()) : f.toString();
        }
        if (value instanceof Boolean) {
            return toTcl((boolean) (Boolean) value);
        }
        if (value instanceof Collection) {
            return list((Collection<?>) value);
        }
        if (value instanceof Map) {
            return dict((Map<?, ?>) value);
        }
        throw new IllegalArgumentException("no Tcl form for a " + value.getClass().getName()
                + "; give its text as a String");
    }

    /**
     * A Tcl list of the elements, each converted by {@link #toTcl(Object)} and quoted by Tcl's
     * own list routine, so that it splits back into exactly these elements.
     *
     * @param elements the elements, in order
     * @return the list
     * @throws NullPointerException when an element is null
     * @throws IllegalArgumentException when an element has no Tcl form
     */
    public static String list(Collection<?> elements) {
        Objects.requireNonNull(elements, "elements must not be null");
        List<String> words = new ArrayList<>(elements.size());
        for (Object element : elements) {
            words.add(toTcl(Objects.requireNonNull(element, "element of the list")));
        }
        return NativeTclParser.mergeList(words);
    }

    /**
     * A Tcl dict of the entries, in the map's order, keys and values converted by
     * {@link #toTcl(Object)}.
     *
     * @param entries the keys and their values
     * @return the dict
     * @throws NullPointerException when a key or value is null
     * @throws IllegalArgumentException when a key or value has no Tcl form, or two keys have the
     *     same Tcl form (the integer 1 and the string "1"), which one dict cannot hold
     */
    public static String dict(Map<?, ?> entries) {
        Objects.requireNonNull(entries, "entries must not be null");
        List<String> words = new ArrayList<>(2 * entries.size());
        Set<String> keys = new HashSet<>();
        for (Map.Entry<?, ?> entry : entries.entrySet()) {
            String key = toTcl(Objects.requireNonNull(entry.getKey(), "key of the map"));
            if (!keys.add(key)) {
                throw new IllegalArgumentException("two keys of the map are " + shown(key)
                        + " in Tcl");
            }
            words.add(key);
            words.add(toTcl(Objects.requireNonNull(entry.getValue(), "value of the map")));
        }
        return NativeTclParser.mergeList(words);
    }

    // ---------------------------------------------------------------------------------------
    // For the typed accessors of TclResult and NativeTclWrapper

    /**
     * Converts an evaluation's result.
     *
     * @throws TclException when the evaluation failed ({@link NativeTclWrapper#TCL_ERROR}): its
     *     result is the error's message, no value
     */
    static <T> T result(TclResult result, Function<String, T> conversion) {
        if (result.isError()) {
            throw new TclException(result);
        }
        return conversion.apply(result.result());
    }

    /**
     * Converts a variable's value, read as by {@link NativeTclWrapper#getVar(String)}.
     *
     * @throws IllegalArgumentException when the variable cannot be read, or its value does not
     *     convert (the message names the variable)
     */
    static <T> T variable(String name, String value, Function<String, T> conversion) {
        if (value == null) {
            throw new IllegalArgumentException("cannot read variable " + shown(name)
                    + ": no such variable, or an array");
        }
        try {
            return conversion.apply(value);
        } catch (NumberFormatException e) {
            throw new NumberFormatException("variable " + shown(name) + ": " + e.getMessage());
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException("variable " + shown(name) + ": " + e.getMessage(),
                    e);
        }
    }

    // ---------------------------------------------------------------------------------------
    // The conversion interpreters

    /** What one conversion asks Tcl; each is a procedure of the conversion interpreter. */
    private enum Conversion {
        INTEGER("integer"),
        DOUBLE("double"),
        BOOLEAN("boolean"),
        LIST("elements"),
        DICT("entries");

        /** The command that converts the value in variable v. */
        final String script;

        Conversion(String procedure) {
            this.script = procedure + " $v";
        }
    }

    /** The conversion interpreter of each platform thread, made on its first conversion. */
    private static final ThreadLocal<Converter> CONVERTERS = new ThreadLocal<>();

    /** The one platform thread that converts for virtual threads. */
    private static final class VirtualThreadConversions {
        static final ExecutorService THREAD = Executors.newSingleThreadExecutor(task -> {
            Thread thread = new Thread(null, task, "tcl-values", TclThread.STACK_SIZE);
            thread.setDaemon(true);
            return thread;
        });
    }

    /** One platform thread's conversion interpreter; used on that thread only. */
    private static final class Converter {
        /** The conversion procedures (tcl/values.tcl says what each does). */
        static final String PROCEDURES = TclScripts.text("values.tcl");

        final NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false));
        /** The words that the latest collect received. */
        String[] collected;

        Converter() {
            tcl.registerCommand("collect", words -> {
                collected = words;
                return null;
            });
            TclResult r = tcl.eval(PROCEDURES);
            if (!r.isOk()) {
                throw new IllegalStateException("cannot set up Tcl's value conversions: "
                        + r.result());
            }
        }

        /** Runs a conversion: its result, or null when Tcl refused the value. */
        TclResult run(Conversion conversion, String value) {
            tcl.setVar("v", value);
            TclResult r = tcl.eval(conversion.script);
            // The value is not kept; a large one would live as long as the thread otherwise.
            tcl.setVar("v", "");
            return r;
        }
    }

    /** The calling platform thread's converter, made when missing or closed at its thread end. */
    private static Converter converter() {
        Converter c = CONVERTERS.get();
        if (c == null || c.tcl.isClosed()) {
            c = new Converter();
            CONVERTERS.set(c);
        }
        return c;
    }

    /**
     * Runs work with a converter: this platform thread's, or for a virtual thread on the
     * conversion thread, waiting for it.
     */
    private static <T> T withConverter(Function<Converter, T> work) {
        if (!VirtualThreads.isVirtual(Thread.currentThread())) {
            return work.apply(converter());
        }
        // The conversion is short: the wait goes on through interrupts, which are kept.
        return Futures.await(VirtualThreadConversions.THREAD.submit(() -> work.apply(converter())), null);
    }

    /** A scalar conversion: Tcl's canonical form of the value, or null when Tcl refused it. */
    private static String convert(Conversion conversion, String value) {
        Objects.requireNonNull(value, "value must not be null");
        return withConverter(c -> {
            TclResult r = c.run(conversion, value);
            return r.isOk() ? r.result() : null;
        });
    }

    /**
     * A list or dict conversion: the words collect received (its own name first).
     *
     * @throws IllegalArgumentException with Tcl's reason when Tcl refused the value
     */
    private static String[] collect(Conversion conversion, String value, String kind) {
        Objects.requireNonNull(value, "value must not be null");
        return withConverter(c -> {
            c.collected = null;
            TclResult r = c.run(conversion, value);
            String[] words = c.collected;
            c.collected = null;
            if (!r.isOk() || words == null) {
                throw new IllegalArgumentException("malformed Tcl " + kind + " " + shown(value)
                        + " (" + r.result() + ")");
            }
            return words;
        });
    }

    /**
     * Whether Java reads the value exactly as Tcl does: an optional sign and at most
     * {@code digits} decimal digits, the first not 0 unless it is the only one (Tcl reads a
     * leading 0 as octal), nothing else (no blanks, no prefix). Others go to Tcl.
     */
    private static boolean isPlainDecimal(String value, int digits) {
        int start = !value.isEmpty() && (value.charAt(0) == '-' || value.charAt(0) == '+') ? 1 : 0;
        int n = value.length() - start;
        if (n < 1 || n > digits || (value.charAt(start) == '0' && n > 1)) {
            return false;
        }
        for (int i = start; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

    /** A text for a message: quoted, and cut when long. */
    private static String shown(String text) {
        if (text.length() <= SHOWN_CHARS) {
            return "\"" + text + "\"";
        }
        int end = Character.isHighSurrogate(text.charAt(SHOWN_CHARS - 1)) ? SHOWN_CHARS - 1
                : SHOWN_CHARS;
        return "\"" + text.substring(0, end) + "\"... (" + text.length() + " chars)";
    }
}
