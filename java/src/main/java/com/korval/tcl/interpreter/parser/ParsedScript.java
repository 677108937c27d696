package com.korval.tcl.interpreter.parser;

import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import java.util.List;

/**
 * The commands of a script, as {@link NativeTclParser#parseScript(String, boolean)} gives them.
 *
 * <p>The commands tile the script from its start: each begins where the one before ended
 * (its comment block first, if it has one). Whatever follows the last command's terminator
 * (blanks, blank lines, a trailing comment) makes one more command without words. When Tcl
 * meets a syntax error, the commands before it are kept and {@link #isComplete()} is false;
 * {@link #parsedLength()} then tells where the failing command begins.
 *
 * <p>Immutable, so any thread may read it.
 */
public final class ParsedScript {
    private final SourceText source;
    private final List<ParsedCommand> commands;
    private final int parsedLength;

    ParsedScript(SourceText source, List<ParsedCommand> commands) {
        this.source = source;
        this.commands = List.copyOf(commands);
        this.parsedLength = commands.isEmpty() ? 0 : commands.get(commands.size() - 1).end();
    }

    /** {@return the script and its offset map} */
    public SourceText source() {
        return source;
    }

    /** {@return the commands in order; unmodifiable} */
    public List<ParsedCommand> commands() {
        return commands;
    }

    /** {@return whether Tcl parsed the whole script, without a syntax error} */
    public boolean isComplete() {
        return parsedLength == source.byteLength();
    }

    /**
     * {@return the byte offset where parsing stopped: the script's length unless there was an
     * error}
     */
    public int parsedLength() {
        return parsedLength;
    }

    /** {@return {@link #parsedLength()} as a {@code char} offset into the script} */
    public int parsedCharLength() {
        return source.charOffset(parsedLength);
    }

    @Override
    public String toString() {
        return "ParsedScript[" + commands.size() + " commands" + (isComplete() ? "" : ", stopped at byte "
                + parsedLength) + "]";
    }
}
