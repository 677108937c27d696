package com.korval.tcl.script;

import com.korval.tcl.internal.ScriptLines;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Where in a script an error arose, worked out from what Tcl records.
 *
 * <p>The engine evaluates a script as {@code uplevel #0 $script}; the line of the script comes
 * from the chain of commands in {@code -errorinfo} (see {@link ScriptLines}). When the error arose inside a procedure, {@code -errorinfo} holds a
 * {@code (procedure "NAME" line L)} entry per procedure, innermost first, L counting from the line
 * on which the procedure's body opens. For procedures that a script of this engine defined, the
 * engine knows that line (Tcl's {@code info frame} for the {@code proc} command, see
 * {@link #ofBody}), so the error's line is the one in the defining script.
 */
final class ErrorLocation {
    /** A line of a script; {@code file} may be null, {@code line} is -1 when unknown. */
    record Location(String file, int line) {}

    private static final Pattern PROCEDURE =
            Pattern.compile("(?m)^    \\(procedure \"(.*)\" line (\\d+)\\)$");

    private ErrorLocation() {}

    /**
     * Where the body of a procedure defined in {@code script} opens.
     *
     * @param line the line of {@code script} on which the {@code proc} command starts, as
     *     {@code info frame} gave it
     * @param command the {@code proc} command's text, as {@code info frame} gave it
     * @param body the body's value
     * @return the body's first line, or null when the command is not in {@code script} at that
     *     line (the procedure was defined by code the script made, {@code eval $text}, and
     *     {@code info frame} counts within that) or its body is not a braced word, whose text
     *     is its value
     */
    static Location ofBody(String script, String file, int line, String command, String body) {
        if (line < 1 || !command.endsWith("{" + body + "}")) {
            return null;
        }
        int from = 0;
        for (int l = 1; l < line; l++) {
            from = script.indexOf('\n', from) + 1;
            if (from == 0) {
                return null;
            }
        }
        int next = script.indexOf('\n', from);
        int at = script.indexOf(command, from);
        if (at < 0 || (next >= 0 && at > next)) {
            return null;
        }
        return new Location(file, line + newlines(command) - newlines(body));
    }

    /**
     * Where an error arose.
     *
     * @param errorInfo Tcl's {@code -errorinfo}, or null
     * @param procedures where the bodies of the procedures that scripts defined open, by fully
     *     qualified name
     * @param file the evaluated script's file name, or null
     * @param evaluated whether {@code errorInfo} is that of a script evaluated as
     *     {@code uplevel #0} (not of a procedure called on its own)
     * @param script the evaluated script, or null
     * @param readFiles whether the files that {@code errorInfo} names may be read (never where
     *     a script may be untrusted: it chooses what its {@code -errorinfo} says)
     */
    static Location locate(String errorInfo, Map<String, Location> procedures, String file,
            boolean evaluated, String script, boolean readFiles) {
        if (errorInfo == null) {
            return new Location(file, -1);
        }
        Matcher m = PROCEDURE.matcher(errorInfo);
        while (m.find()) {
            Location body = lookup(procedures, m.group(1));
            if (body != null) {
                return new Location(body.file(), body.line() + Integer.parseInt(m.group(2)) - 1);
            }
        }
        if (!evaluated) {
            return new Location(file, -1);
        }
        ScriptLines.Place p = ScriptLines.locate(script, file, errorInfo, -1, readFiles);
        return new Location(p.file() != null ? p.file() : file, p.line());
    }

    /** The fully qualified name of a procedure named {@code name} in namespace {@code ns}. */
    static String qualify(String name, String ns) {
        if (name.startsWith("::")) {
            return name;
        }
        return ns.equals("::") ? "::" + name : ns + "::" + name;
    }

    /**
     * A procedure by the name under which -errorinfo reports it: the name as the script invoked
     * it, which may be relative to the namespace it was called from. A relative name is taken as
     * global first, then as the one known procedure whose name ends in it.
     */
    private static Location lookup(Map<String, Location> procedures, String name) {
        if (name.startsWith("::")) {
            return procedures.get(name);
        }
        Location global = procedures.get("::" + name);
        if (global != null) {
            return global;
        }
        String tail = "::" + name;
        Location found = null;
        for (Map.Entry<String, Location> e : procedures.entrySet()) {
            if (e.getKey().endsWith(tail)) {
                if (found != null) {
                    return null;
                }
                found = e.getValue();
            }
        }
        return found;
    }

    private static int newlines(String text) {
        int n = 0;
        for (int i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) {
            n++;
        }
        return n;
    }
}
