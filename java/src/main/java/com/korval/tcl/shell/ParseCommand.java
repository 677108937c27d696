package com.korval.tcl.shell;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedCommand;
import com.korval.tcl.interpreter.parser.NativeTclParser.ParsedToken;
import com.korval.tcl.interpreter.parser.ParsedScript;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * {@code tcl-shell --parse FILE}: Tcl's own parse of a file as JSON, for tools.
 *
 * <pre>
 * {"file": "...", "complete": true, "commands": [
 *   {"start": 0, "size": 8, "charStart": 0, "charEnd": 8, "numWords": 3, "text": "set a 1\n",
 *    "comment": null,
 *    "words": [{"type": "SIMPLE_WORD", "start": 0, "size": 3, "charStart": 0, "charEnd": 3,
 *               "text": "set", "components": [{"type": "TEXT", ...}]}, ...]}]}
 * </pre>
 * Byte offsets ({@code start}, {@code size}) count the bytes of the text as Tcl sees it; char
 * offsets ({@code charStart}, {@code charEnd}, end exclusive) index the file's text as Java and
 * most editors hold it. A word's {@code components} are the tokens that make it up, nested.
 */
final class ParseCommand {
    private ParseCommand() {}

    static int print(Path file, PrintStream out, PrintStream err) {
        String text;
        try {
            text = read(file);
        } catch (IOException e) {
            err.println("couldn't read file \"" + file + "\": " + e.getMessage());
            return 1;
        }
        ParsedScript script = new NativeTclParser().parseScript(text);
        StringBuilder json = new StringBuilder();
        json.append("{\"file\": ");
        string(json, file.toString());
        json.append(", \"complete\": ").append(script.isComplete());
        json.append(", \"commands\": [");
        List<ParsedCommand> commands = script.commands();
        for (int i = 0; i < commands.size(); i++) {
            json.append(i == 0 ? "\n  " : ",\n  ");
            command(json, commands.get(i));
        }
        json.append(commands.isEmpty() ? "]}\n" : "\n]}\n");
        out.print(json);
        return 0;
    }

    /** Reads the file as UTF-8, or byte for byte as ISO-8859-1 when it is no UTF-8. */
    private static String read(Path file) throws IOException {
        byte[] bytes = Files.readAllBytes(file);
        try {
            return StandardCharsets.UTF_8.newDecoder().decode(java.nio.ByteBuffer.wrap(bytes)).toString();
        } catch (CharacterCodingException e) {
            return new String(bytes, StandardCharsets.ISO_8859_1);
        }
    }

    private static void command(StringBuilder json, ParsedCommand c) {
        json.append("{\"start\": ").append(c.commandStart())
                .append(", \"size\": ").append(c.commandSize())
                .append(", \"charStart\": ").append(c.commandCharStart())
                .append(", \"charEnd\": ").append(c.commandCharEnd())
                .append(", \"numWords\": ").append(c.numWords())
                .append(", \"text\": ");
        string(json, c.text());
        json.append(", \"comment\": ");
        if (c.hasComment()) {
            json.append("{\"start\": ").append(c.commentStart())
                    .append(", \"size\": ").append(c.commentSize())
                    .append(", \"charStart\": ").append(c.commentCharStart())
                    .append(", \"charEnd\": ").append(c.commentCharEnd())
                    .append(", \"text\": ");
            string(json, c.commentText());
            json.append('}');
        } else {
            json.append("null");
        }
        json.append(", \"words\": ");
        tokens(json, c.words());
        json.append('}');
    }

    private static void tokens(StringBuilder json, List<ParsedToken> tokens) {
        json.append('[');
        for (int i = 0; i < tokens.size(); i++) {
            if (i > 0) {
                json.append(", ");
            }
            ParsedToken t = tokens.get(i);
            json.append("{\"type\": \"").append(t.type().name())
                    .append("\", \"start\": ").append(t.start())
                    .append(", \"size\": ").append(t.size())
                    .append(", \"charStart\": ").append(t.charStart())
                    .append(", \"charEnd\": ").append(t.charEnd())
                    .append(", \"text\": ");
            string(json, t.text());
            json.append(", \"components\": ");
            tokens(json, t.children());
            json.append('}');
        }
        json.append(']');
    }

    /** Appends text as a JSON string. */
    static void string(StringBuilder json, String s) {
        json.append('"');
        for (int i = 0; i < s.length(); i++) {
            char ch = s.charAt(i);
            switch (ch) {
                case '"': json.append("\\\""); break;
                case '\\': json.append("\\\\"); break;
                case '\n': json.append("\\n"); break;
                case '\r': json.append("\\r"); break;
                case '\t': json.append("\\t"); break;
                default:
                    if (ch < 0x20 || Character.isSurrogate(ch) && !validSurrogateAt(s, i)) {
                        json.append(String.format("\\u%04x", (int) ch));
                    } else {
                        json.append(ch);
                    }
            }
        }
        json.append('"');
    }

    private static boolean validSurrogateAt(String s, int i) {
        char ch = s.charAt(i);
        if (Character.isHighSurrogate(ch)) {
            return i + 1 < s.length() && Character.isLowSurrogate(s.charAt(i + 1));
        }
        return i > 0 && Character.isHighSurrogate(s.charAt(i - 1));
    }
}
