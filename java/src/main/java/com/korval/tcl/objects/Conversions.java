package com.korval.tcl.objects;

import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.reflect.Array;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.Type;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import java.util.regex.Pattern;

/**
 * Tcl words to Java values and back.
 *
 * <p>A word that is a live handle is its object ({@value Handles#NULL} is {@code null}), also
 * where only a string fits (which then refuses it); an object of a class that is not allowed
 * is taken by exported objects only. Any other word is text, which converts to a parameter of
 * type
 * <ul>
 * <li>{@code int}, {@code long}, {@code short}, {@code byte} and their boxes: a Tcl integer
 *     (decimal, {@code 0x}, {@code 0o}, {@code 0b}) in the type's range;
 * <li>{@code double}, {@code float} and their boxes: a Tcl integer or floating-point number,
 *     {@code Inf}, {@code NaN};
 * <li>{@code boolean}: {@code true false yes no on off} (any case) or an integer (non-zero is
 *     true);
 * <li>{@code char}: a word of one character; an enum: the name of one of its constants;
 * <li>{@code String}, {@code CharSequence}: the word's text;
 * <li>an array, {@code List} (or {@code Collection}, {@code Iterable}): the word as a Tcl list,
 *     element by element; {@code Map}: the word as a Tcl dict (a later key wins, in the order
 *     of first appearance);
 * <li>{@code Object}: an {@code Integer} (a {@code Long} when too large), a {@code Double} or
 *     the text, whichever the word reads as first; list elements and dict values the same.
 * </ul>
 * Each conversion has a cost (a list's or dict's the sum of its elements' and more); the overload whose words cost least is called (see
 * {@link Overloads}).
 *
 * <p>Back to Tcl: {@code void} gives an empty result, {@code null} {@value Handles#NULL}, a
 * string, a boxed number or character its text ({@code Inf}, {@code -Inf}, {@code NaN} for
 * those), a boolean 1 or 0, an array of those a Tcl list; any other object a handle.
 */
final class Conversions {
    /** The cost of a word that does not convert. */
    static final int NO = -1;
    /** What taking a word as a list or dict costs, before its elements' own costs. */
    private static final int COLLECTION_COST = 6;

    private static final Pattern DOUBLE = Pattern.compile(
            "[+-]?(\\d+\\.?\\d*([eE][+-]?\\d+)?|\\.\\d+([eE][+-]?\\d+)?|[iI]nf(inity)?|[nN]a[nN])");

    private final Handles handles;
    private final JavaAccess access;
    /** Whether the call in progress may take tokens: it is into an exported object. */
    private boolean acceptTokens;
    /** Splits a Tcl list into its elements, or fails as Tcl does for a malformed one. */
    private final Function<String, List<String>> splitter;
    /** Lists split during the call in progress, by their text. */
    private final Map<String, List<String>> splitCache = new HashMap<>();

    Conversions(Handles handles, JavaAccess access, Function<String, List<String>> splitter) {
        this.handles = handles;
        this.access = access;
        this.splitter = splitter;
    }

    /**
     * Starts converting the words of a call; {@code intoExported} when it is into an exported
     * object, the only kind that takes tokens (objects of classes not allowed).
     */
    void beginCall(boolean intoExported) {
        acceptTokens = intoExported;
    }

    /** Forgets the lists split for the last call. */
    void endCall() {
        splitCache.clear();
        acceptTokens = false;
    }

    /** A converted value and its cost. */
    record Converted(int cost, Object value) {}

    private static final Converted NONE = new Converted(NO, null);

    /**
     * Converts a word to a value of {@code type} ({@code generic} its declared type, for the
     * element types of lists and maps).
     */
    Converted convert(String word, Class<?> type, Type generic) {
        if (handles.isHandle(word)) {
            // A handle is its object, never its name's text.
            Handles.Ref ref = handles.lookup(word);
            return convertObject(ref == null ? null : ref.object(), ref == null ? null : ref.type(), type);
        }
        return convertText(word, type, generic);
    }

    private Converted convertObject(Object object, Class<?> seenAs, Class<?> type) {
        if (object == null) {
            return type.isPrimitive() ? NONE : new Converted(1, null);
        }
        if (!acceptTokens && !access.allows(object.getClass())) {
            String name = object.getClass().getName();
            throw new TclException("an object of " + name + " is a token: its class is not allowed to scripts, so"
                    + " only exported objects take it", NativeTclParser.mergeList("JAVA", "REFUSED", name));
        }
        if (type.isPrimitive()) {
            return box(type) == object.getClass() ? new Converted(1, object) : NONE;
        }
        if (!type.isAssignableFrom(seenAs)) {
            return NONE;
        }
        return new Converted(seenAs == type ? 0 : type == Object.class ? 2 : 1, object);
    }

    private Converted convertText(String word, Class<?> type, Type generic) {
        if (type == String.class) {
            return new Converted(isNumber(word) ? 2 : 0, word);
        }
        if (type == CharSequence.class) {
            return new Converted(isNumber(word) ? 3 : 1, word);
        }
        if (type == Object.class) {
            return new Converted(3, asObject(word));
        }
        Class<?> prim = type.isPrimitive() ? type : unbox(type);
        int boxed = type.isPrimitive() ? 0 : 1;
        if (prim == int.class || prim == long.class || prim == short.class || prim == byte.class) {
            BigInteger v = parseInteger(word);
            if (v == null || v.bitLength() >= bits(prim)) {
                return NONE;
            }
            int cost = prim == int.class ? 0 : prim == long.class ? 1 : 2;
            Object value = prim == int.class ? (Object) v.intValue() : prim == long.class ? (Object) v.longValue()
                    : prim == short.class ? (Object) v.shortValue() : (Object) v.byteValue();
            return new Converted(cost + boxed, value);
        }
        if (prim == double.class || prim == float.class) {
            boolean integer = parseInteger(word) != null;
            Double d = parseDouble(word);
            if (d == null) {
                return NONE;
            }
            int cost = (prim == double.class ? 0 : 1) + (integer ? 2 : 0);
            return new Converted(cost + boxed, prim == double.class ? (Object) d : (Object) d.floatValue());
        }
        if (prim == boolean.class) {
            Boolean b = parseBoolean(word);
            if (b != null) {
                return new Converted(boxed, b);
            }
            BigInteger v = parseInteger(word);
            return v == null ? NONE : new Converted(3 + boxed, v.signum() != 0);
        }
        if (prim == char.class) {
            return word.length() == 1 ? new Converted(1 + boxed, word.charAt(0)) : NONE;
        }
        if (type.isEnum()) {
            for (Object constant : type.getEnumConstants()) {
                if (((Enum<?>) constant).name().equals(word)) {
                    return new Converted(0, constant);
                }
            }
            return NONE;
        }
        if (type.isArray()) {
            return convertArray(word, type.getComponentType());
        }
        if (type.isAssignableFrom(ArrayList.class)) {
            List<String> elements = split(word);
            if (elements == null) {
                return NONE;
            }
            Class<?> elementType = typeArgument(generic, 0);
            List<Object> list = new ArrayList<>(elements.size());
            int cost = COLLECTION_COST;
            for (String e : elements) {
                Converted c = convert(e, elementType, elementType);
                if (c.cost == NO) {
                    return NONE;
                }
                cost += c.cost;
                list.add(c.value);
            }
            return new Converted(cost, list);
        }
        if (type.isAssignableFrom(LinkedHashMap.class)) {
            List<String> elements = split(word);
            if (elements == null || elements.size() % 2 != 0) {
                return NONE;
            }
            Class<?> keyType = typeArgument(generic, 0);
            Class<?> valueType = typeArgument(generic, 1);
            Map<Object, Object> map = new LinkedHashMap<>();
            int cost = COLLECTION_COST;
            for (int i = 0; i < elements.size(); i += 2) {
                Converted k = convert(elements.get(i), keyType, keyType);
                Converted v = convert(elements.get(i + 1), valueType, valueType);
                if (k.cost == NO || v.cost == NO) {
                    return NONE;
                }
                cost += k.cost + v.cost;
                map.put(k.value, v.value);
            }
            return new Converted(cost, map);
        }
        return NONE;
    }

    private Converted convertArray(String word, Class<?> component) {
        List<String> elements = split(word);
        if (elements == null) {
            return NONE;
        }
        Object array = Array.newInstance(component, elements.size());
        int cost = COLLECTION_COST;
        for (int i = 0; i < elements.size(); i++) {
            Converted c = convert(elements.get(i), component, component);
            if (c.cost == NO) {
                return NONE;
            }
            cost += c.cost;
            Array.set(array, i, c.value);
        }
        return new Converted(cost, array);
    }

    /** The elements of a word as a Tcl list, or null when it is none. */
    private List<String> split(String word) {
        if (splitCache.containsKey(word)) {
            return splitCache.get(word);
        }
        List<String> elements;
        try {
            elements = splitter.apply(word);
        } catch (TclException e) {
            elements = null;
        }
        splitCache.put(word, elements);
        return elements;
    }

    private static Class<?> typeArgument(Type generic, int index) {
        if (generic instanceof ParameterizedType p && p.getActualTypeArguments().length > index
                && p.getActualTypeArguments()[index] instanceof Class<?> c) {
            return c;
        }
        return Object.class;
    }

    /** A word as an Object parameter takes it: a number when it reads as one, else its text. */
    private Object asObject(String word) {
        BigInteger v = parseInteger(word);
        if (v != null) {
            return v.bitLength() < 32 ? (Object) v.intValue() : v.bitLength() < 64 ? (Object) v.longValue() : word;
        }
        Double d = parseDouble(word);
        return d != null ? d : word;
    }

    private static boolean isNumber(String word) {
        return parseInteger(word) != null || parseDouble(word) != null;
    }

    /** A Tcl integer's value, or null when the word is none. */
    static BigInteger parseInteger(String word) {
        String s = word.strip();
        int i = 0;
        boolean negative = false;
        if (!s.isEmpty() && (s.charAt(0) == '+' || s.charAt(0) == '-')) {
            negative = s.charAt(0) == '-';
            i = 1;
        }
        int radix = 10;
        if (s.length() > i + 2 && s.charAt(i) == '0') {
            char r = Character.toLowerCase(s.charAt(i + 1));
            radix = r == 'x' ? 16 : r == 'o' ? 8 : r == 'b' ? 2 : 10;
            if (radix != 10) {
                i += 2;
            }
        }
        String digits = s.substring(i);
        if (digits.isEmpty() || digits.charAt(0) == '+' || digits.charAt(0) == '-') {
            return null;
        }
        try {
            BigInteger v = new BigInteger(digits, radix);
            return negative ? v.negate() : v;
        } catch (NumberFormatException e) {
            return null;
        }
    }

    static Double parseDouble(String word) {
        String s = word.strip();
        if (!DOUBLE.matcher(s).matches()) {
            return null;
        }
        String lower = s.toLowerCase(java.util.Locale.ROOT);
        if (lower.endsWith("nan")) {
            return Double.NaN;
        }
        if (lower.contains("inf")) {
            return lower.startsWith("-") ? Double.NEGATIVE_INFINITY : Double.POSITIVE_INFINITY;
        }
        return Double.parseDouble(s);
    }

    private static Boolean parseBoolean(String word) {
        switch (word.strip().toLowerCase(java.util.Locale.ROOT)) {
            case "true": case "yes": case "on":
                return Boolean.TRUE;
            case "false": case "no": case "off":
                return Boolean.FALSE;
            default:
                return null;
        }
    }

    private static int bits(Class<?> prim) {
        return prim == long.class ? 64 : prim == int.class ? 32 : prim == short.class ? 16 : 8;
    }

    private static Class<?> unbox(Class<?> type) {
        return type == Integer.class ? int.class : type == Long.class ? long.class : type == Short.class
                ? short.class : type == Byte.class ? byte.class : type == Double.class ? double.class
                : type == Float.class ? float.class : type == Boolean.class ? boolean.class
                : type == Character.class ? char.class : null;
    }

    private static Class<?> box(Class<?> prim) {
        return prim == int.class ? Integer.class : prim == long.class ? Long.class : prim == short.class
                ? Short.class : prim == byte.class ? Byte.class : prim == double.class ? Double.class
                : prim == float.class ? Float.class : prim == boolean.class ? Boolean.class
                : prim == char.class ? Character.class : Void.class;
    }

    /** A value returned by Java as the Tcl word a script gets. */
    String toTcl(Object value, Class<?> declared) {
        if (declared == void.class) {
            return "";
        }
        if (value == null) {
            return Handles.NULL;
        }
        String text = plainText(value);
        if (text != null) {
            return text;
        }
        Class<?> c = value.getClass();
        if (c.isArray() && (c.getComponentType().isPrimitive() || isPlain(c.getComponentType()))) {
            int n = Array.getLength(value);
            List<String> words = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                Object e = Array.get(value, i);
                words.add(e == null ? Handles.NULL : plainText(e));
            }
            return NativeTclParser.mergeList(words);
        }
        return handles.handle(value);
    }

    /** The text of a string, boxed number, character or boolean; null for other objects. */
    private static String plainText(Object value) {
        if (value instanceof String s) {
            return s;
        }
        if (value instanceof Boolean b) {
            return b ? "1" : "0";
        }
        if (value instanceof Double || value instanceof Float) {
            double d = ((Number) value).doubleValue();
            return Double.isNaN(d) ? "NaN" : Double.isInfinite(d) ? (d > 0 ? "Inf" : "-Inf") : value.toString();
        }
        if (value instanceof Integer || value instanceof Long || value instanceof Short || value instanceof Byte
                || value instanceof Character) {
            return value.toString();
        }
        return null;
    }

    /** Whether values of a class come back as text. */
    private static boolean isPlain(Class<?> c) {
        return c == String.class || c == Boolean.class || unbox(c) != null;
    }
}
