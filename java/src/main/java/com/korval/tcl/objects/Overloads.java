package com.korval.tcl.objects;

import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.reflect.Array;
import java.lang.reflect.Executable;
import java.lang.reflect.Type;
import java.util.ArrayList;
import java.util.List;

/**
 * Overload resolution: of the constructors or methods that take as many words (a varargs one
 * also more or fewer), the one whose words convert at the least cost ({@link Conversions});
 * among equal costs the one whose parameter types are all assignable to every other's (Java's
 * most specific). Spreading words over a varargs parameter costs more than any plain call.
 */
final class Overloads {
    private static final int VARARGS_COST = 100;

    private Overloads() {}

    /** A member chosen for a call, with its arguments converted. */
    record Choice(Executable member, Object[] arguments) {}

    /**
     * Chooses the member that fits the words.
     *
     * @param what the call as an error names it, {@code method max of java.lang.Math}
     * @throws TclException {@code JAVA NOMETHOD} when none fits, {@code JAVA AMBIGUOUS} when
     *     several fit equally; the message lists the candidates
     */
    static Choice choose(List<? extends Executable> candidates, String[] words, int first, Conversions conv,
            String what) {
        int n = words.length - first;
        List<Choice> best = new ArrayList<>();
        int bestCost = Integer.MAX_VALUE;
        for (Executable e : candidates) {
            Object[] args = new Object[e.getParameterCount()];
            int cost = fit(e, words, first, n, conv, args);
            if (cost < 0 || cost > bestCost) {
                continue;
            }
            if (cost < bestCost) {
                best.clear();
                bestCost = cost;
            }
            best.add(new Choice(e, args));
        }
        if (best.isEmpty()) {
            throw new TclException("no " + what + " takes " + describeWords(words, first) + candidateList(candidates),
                    NativeTclParser.mergeList("JAVA", "NOMETHOD", what));
        }
        if (best.size() == 1) {
            return best.get(0);
        }
        for (Choice c : best) {
            boolean mostSpecific = true;
            for (Choice other : best) {
                if (other != c && !moreSpecific(c.member(), other.member())) {
                    mostSpecific = false;
                    break;
                }
            }
            if (mostSpecific) {
                return c;
            }
        }
        List<Executable> tied = new ArrayList<>();
        best.forEach(c -> tied.add(c.member()));
        throw new TclException("ambiguous call of " + what + " with " + describeWords(words, first)
                + ": these fit equally well" + candidateList(tied), NativeTclParser.mergeList("JAVA", "AMBIGUOUS", what));
    }

    /** The cost of calling {@code e} with the words, its arguments stored in {@code args}; -1: no fit. */
    private static int fit(Executable e, String[] words, int first, int n, Conversions conv, Object[] args) {
        Class<?>[] types = e.getParameterTypes();
        Type[] generics = e.getGenericParameterTypes();
        if (generics.length != types.length) {
            generics = types;     // inner classes' constructors list no generic outer instance
        }
        int fixed = types.length;
        if (n == fixed) {
            int cost = fitEach(types, generics, words, first, fixed, conv, args);
            if (cost >= 0 || !e.isVarArgs()) {
                return cost;
            }
        }
        if (!e.isVarArgs() || n < fixed - 1) {
            return -1;
        }
        int cost = fitEach(types, generics, words, first, fixed - 1, conv, args);
        if (cost < 0) {
            return -1;
        }
        Class<?> component = types[fixed - 1].getComponentType();
        Object rest = Array.newInstance(component, n - (fixed - 1));
        for (int i = fixed - 1; i < n; i++) {
            Conversions.Converted c = conv.convert(words[first + i], component, component);
            if (c.cost() < 0) {
                return -1;
            }
            cost += c.cost();
            Array.set(rest, i - (fixed - 1), c.value());
        }
        args[fixed - 1] = rest;
        return cost + VARARGS_COST;
    }

    private static int fitEach(Class<?>[] types, Type[] generics, String[] words, int first, int count,
            Conversions conv, Object[] args) {
        int cost = 0;
        for (int i = 0; i < count; i++) {
            Conversions.Converted c = conv.convert(words[first + i], types[i], generics[i]);
            if (c.cost() < 0) {
                return -1;
            }
            cost += c.cost();
            args[i] = c.value();
        }
        return cost;
    }

    private static boolean moreSpecific(Executable a, Executable b) {
        Class<?>[] ta = a.getParameterTypes();
        Class<?>[] tb = b.getParameterTypes();
        if (ta.length != tb.length) {
            return false;
        }
        for (int i = 0; i < ta.length; i++) {
            if (!tb[i].isAssignableFrom(ta[i]) && !(ta[i].isPrimitive() && !tb[i].isPrimitive())) {
                return false;
            }
        }
        return true;
    }

    private static String describeWords(String[] words, int first) {
        int n = words.length - first;
        if (n == 0) {
            return "no arguments";
        }
        List<String> shown = new ArrayList<>();
        for (int i = first; i < words.length; i++) {
            String w = words[i];
            shown.add(w.length() > 40 ? w.substring(0, 40) + "..." : w);
        }
        return (n == 1 ? "the argument " : "the arguments ") + NativeTclParser.mergeList(shown);
    }

    private static String candidateList(List<? extends Executable> candidates) {
        if (candidates.isEmpty()) {
            return " (there is none of that name that scripts may call)";
        }
        StringBuilder b = new StringBuilder("; candidates:");
        for (Executable e : candidates) {
            b.append("\n    ").append(Members.signature(e));
        }
        return b.toString();
    }
}
