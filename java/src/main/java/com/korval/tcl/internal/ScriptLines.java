package com.korval.tcl.internal;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The line of an evaluated script on which the command that failed stands, worked out from
 * Tcl's {@code -errorinfo}.
 *
 * <p>Tcl's {@code -errorline} counts from the innermost body that logged the error, and a
 * script evaluated from Java may be wrapped in commands of the library's own. {@code -errorinfo}
 * holds the whole chain instead: each command that the error passed through, innermost first,
 * each followed by where it stood within the next one out ({@code ("foreach" body line 3)},
 * {@code (procedure "p" line 2)}, {@code (file "x.tcl" line 7)}). The walk goes from the
 * outermost command that stands in the script inwards, finding each command's text in the
 * script after the one around it where a command can start, on or after the line its context
 * names (a body opens on its command's line or later); it stops at a
 * command whose text the script does not hold (code made at run time, a procedure defined
 * elsewhere), whose line is then that of the command that called it.
 */
public final class ScriptLines {
    /** A line of a script; {@code file} is null for a script given as text, line -1 when unknown. */
    public record Place(String file, int line) {
        /** Nowhere known. */
        public static final Place UNKNOWN = new Place(null, -1);
    }

    private static final Pattern FRAME = Pattern.compile(
            "\n    (?:while executing|invoked from within|while compiling|"
                    + "\\(compiling [^\n]*\\))\n\"");
    private static final Pattern CONTEXT = Pattern.compile("\"\n    \\(([^\n]*) line (-?\\d+)\\)$");
    private static final Pattern PROCEDURE = Pattern.compile("^procedure \"(.*)\"$");
    private static final Pattern FILE = Pattern.compile("^file \"(.*)\"$");

    private ScriptLines() {}

    /** One command of the chain: its text (a prefix when Tcl cut it) and where it stood. */
    private record Frame(String text, String context, int line) {}

    /**
     * Where the failing command stands in the evaluated script.
     *
     * @param script the script as it was evaluated
     * @param file the file the script came from, or null
     * @param errorInfo Tcl's {@code -errorinfo}, or null
     * @param errorLine Tcl's {@code -errorline} when the script was evaluated directly at the
     *     top (it is then the line of the script's outermost failing command), else -1
     * @param readFiles whether the files the chain names may be read, to go on inside them;
     *     never for an untrusted script, whose {@code -errorinfo} may name any file
     * @return the place, {@link Place#UNKNOWN} when the chain names no command of the script
     */
    public static Place locate(String script, String file, String errorInfo, int errorLine,
            boolean readFiles) {
        if (script == null || errorInfo == null) {
            return Place.UNKNOWN;
        }
        List<Frame> frames = frames(errorInfo);
        // The outermost frame whose text stands in the script; those outside it are the
        // wrapping of the library's own.
        for (int outer = frames.size() - 1; outer >= 0; outer--) {
            Frame f = frames.get(outer);
            int hint = f.line() > 0 ? f.line() : (errorLine > 0 ? errorLine : 1);
            int at = find(script, f, 0, hint);
            if (at >= 0) {
                return walk(script, file, frames, outer, at, readFiles);
            }
        }
        return Place.UNKNOWN;
    }

    /** Walks inwards from frame {@code outer}, found at offset {@code at} of the text. */
    private static Place walk(String text, String file, List<Frame> frames, int outer, int at,
            boolean readFiles) {
        for (int i = outer - 1; i >= 0; i--) {
            Frame inner = frames.get(i);
            int from = at;
            int base = lineOf(text, at);
            Matcher m;
            if (inner.context() != null && (m = FILE.matcher(inner.context())).matches()) {
                // The command stands in a sourced file, at a line of the file; for an untrusted
                // script, whose chain may claim any file, the line of its own command.
                if (!readFiles) {
                    break;
                }
                String sourced = readable(m.group(1));
                Place place = new Place(m.group(1), inner.line());
                if (sourced == null) {
                    return place;
                }
                int found = find(sourced, inner, 0, inner.line());
                if (found < 0) {
                    return place;
                }
                text = sourced;
                file = m.group(1);
                at = found;
                continue;
            }
            if (inner.context() != null && (m = PROCEDURE.matcher(inner.context())).matches()) {
                // The body of a procedure the script defined, else the line of the call.
                from = definition(text, m.group(1));
                if (from < 0) {
                    break;
                }
                base = lineOf(text, from);
            }
            int found = find(text, inner, from + 1,
                    base + Math.max(inner.line(), 1) - 1);
            if (found < 0) {
                break;
            }
            at = found;
        }
        return new Place(file, lineOf(text, at));
    }

    /** The commands of {@code -errorinfo}, innermost first. */
    private static List<Frame> frames(String info) {
        List<Frame> frames = new ArrayList<>();
        Matcher m = FRAME.matcher(info);
        int start = -1;
        while (true) {
            boolean more = m.find();
            if (start >= 0) {
                Frame f = frame(info.substring(start, more ? m.start() : info.length()));
                if (f == null) {
                    break;
                }
                frames.add(f);
            }
            if (!more) {
                break;
            }
            start = m.end();
        }
        return frames;
    }

    /** A frame from its piece of {@code -errorinfo}: the quoted text and a context line. */
    private static Frame frame(String piece) {
        Matcher c = CONTEXT.matcher(piece);
        String context = null;
        int line = -1;
        if (c.find()) {
            context = c.group(1);
            line = Integer.parseInt(c.group(2));
            piece = piece.substring(0, c.start() + 1);
        }
        if (!piece.endsWith("\"")) {
            return null;
        }
        String text = piece.substring(0, piece.length() - 1);
        // Tcl cuts a long command's text and ends it with "...": its start is found all the same.
        if (text.endsWith("...")) {
            text = text.substring(0, text.length() - 3);
        }
        return new Frame(text, context, line);
    }

    /**
     * The offset of the frame's text in {@code text} at or after {@code from}, starting on line
     * {@code line} or later (the first such, else the first at all), or -1.
     */
    private static int find(String text, Frame f, int from, int line) {
        if (f.text().isEmpty()) {
            return -1;
        }
        int first = -1;
        for (int at = text.indexOf(f.text(), from); at >= 0; at = text.indexOf(f.text(), at + 1)) {
            if (!startsCommand(text, at)) {
                continue;
            }
            if (first < 0) {
                first = at;
            }
            if (lineOf(text, at) >= line) {
                return at;
            }
        }
        return first;
    }

    /**
     * Whether a command can start at {@code at}: after blanks, at the start of the text, of a
     * line, after a {@code ;}, or as the first word inside {@code [} or a braced body.
     */
    private static boolean startsCommand(String text, int at) {
        int i = at - 1;
        while (i >= 0 && (text.charAt(i) == ' ' || text.charAt(i) == '\t')) {
            i--;
        }
        if (i < 0) {
            return true;
        }
        char c = text.charAt(i);
        return c == '\n' || c == ';' || c == '[' || c == '{';
    }

    /** Where a {@code proc} command defining {@code name} (by its last part) starts, or -1. */
    private static int definition(String text, String name) {
        String tail = name.substring(name.lastIndexOf(':') + 1);
        Matcher m = Pattern.compile("(?m)(?:^|[\\s;\\[{])proc\\s+(?:\\S*::)?" + Pattern.quote(tail)
                + "\\s").matcher(text);
        return m.find() ? m.start() : -1;
    }

    private static int lineOf(String text, int at) {
        int line = 1;
        for (int i = text.indexOf('\n'); i >= 0 && i < at; i = text.indexOf('\n', i + 1)) {
            line++;
        }
        return line;
    }

    /**
     * The text of a script file as UTF-8 (the library's default for scripts), or null when it
     * cannot be read.
     *
     * @param path the file
     * @return the text, or null
     */
    public static String readable(String path) {
        try {
            return java.nio.file.Files.readString(java.nio.file.Path.of(path));
        } catch (java.io.IOException | RuntimeException e) {
            return null;
        }
    }
}
