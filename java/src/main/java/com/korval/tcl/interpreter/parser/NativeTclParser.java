package com.korval.tcl.interpreter.parser;

import com.korval.tcl.internal.NativeLibrary;
import com.korval.tcl.internal.VirtualThreads;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.function.Consumer;

/**
 * Tcl's own parser and list routines for Java. Nothing is ever evaluated.
 *
 * <p>A script parses into {@link ParsedCommand commands} whose {@link ParsedToken tokens} carry
 * Tcl's token types, byte offsets into the text as Tcl sees it (modified UTF-8) and the matching
 * {@code char} offsets into the Java string, plus the source text of each. An expression, a
 * braced word or a double-quoted word parses into one {@code ParsedCommand} that only holds
 * tokens. Lists split into strings and strings merge into lists.
 *
 * <pre>{@code
 * try (NativeTclParser parser = new NativeTclParser()) {
 *     for (ParsedCommand command : parser.parseScript("set a 1\nputs $a\n").commands()) {
 *         for (ParsedToken word : command.words()) {
 *             System.out.println(word.type() + " " + word.text() + " at " + word.charStart());
 *         }
 *     }
 *     List<String> words = parser.splitList("a {b c} d");   // [a, b c, d]
 * }
 * String list = NativeTclParser.mergeList("puts", "text from a user; exit");
 * }</pre>
 *
 * <p><b>Threads.</b> The expression, braced-word, quoted-word and list-splitting parsers use a
 * small Tcl interpreter of the parser's own, made on first need, for Tcl's error messages. That
 * interpreter belongs to the thread that made it: using it from another thread, or closing it
 * there, throws {@link IllegalStateException} naming both threads, and so does making it on a
 * virtual thread (a virtual thread moves between OS threads). {@link #parseScript} needs no
 * interpreter and {@link #mergeList} uses neither interpreter nor parser object, so any thread
 * may call them, virtual threads included. Calls on one parser object are serialised.
 *
 * <p><b>Closing.</b> {@link #close()} deletes the interpreter; the parser stays usable and makes
 * a new one on demand. Close a parser that used the interpreter on the thread that used it;
 * garbage collection does not release the interpreter. An interpreter still open when its
 * thread ends is closed then, on that thread.
 *
 * <p><b>Failures.</b> Tcl's syntax errors are data, not exceptions: a script yields the commands
 * before its error ({@link ParsedScript#isComplete()}), a fragment yields the tokens Tcl had
 * made before the error (the last of them may be unfinished, such as a variable token whose
 * name is missing), and {@link #splitList} yields {@code null}.
 *
 * <p><b>Deep nesting.</b> Tcl's parser recurses on the thread's C stack once per nested command
 * substitution or array index. A text that nests deeper than the rest of the calling thread's
 * stack holds (about 1,700 levels on a JVM thread's default 1 MB) is refused with
 * {@link StackOverflowError} before Tcl sees it; it parses on a thread made with a larger stack.
 */
public final class NativeTclParser implements AutoCloseable {
    /** Why the class's set-up failed, or null; see NativeTclWrapper's. */
    private static final LinkageError SET_UP_FAILURE;

    static {
        LinkageError failure = null;
        try {
            NativeLibrary.load();
            initIds0();
        } catch (LinkageError e) {
            failure = e;
        }
        SET_UP_FAILURE = failure;
    }

    /** The parser interpreter's address, or 0; written by the natives. */
    private long interpPointer;

    /** The thread that made the current parser interpreter, or null when there is none. */
    private Thread owner;

    /** The text being parsed and whether it is a fragment; used by the callbacks. */
    private SourceText current;
    private boolean fragment;
    /** The position that the next token takes in its command's tokens. */
    private int nextTokenIndex;

    /** Test hook: told the name of each callback as it starts; may throw. */
    Consumer<String> callbackProbe;

    /** Makes a parser; its interpreter is made when first needed. */
    public NativeTclParser() {
        checkSetUp();
    }

    /** Throws the set-up's failure again, the first one as its cause; every later call too. */
    private static void checkSetUp() {
        if (SET_UP_FAILURE != null) {
            throw NativeLibrary.again(SET_UP_FAILURE);
        }
    }

    // ---------------------------------------------------------------- natives

    static native void initIds0();

    native void deleteInterpreter0();

    native ParsedCommand[] parseScript0(String script, boolean nested);

    native ParsedCommand parseExpr0(String text);

    native ParsedCommand parseQuotedString0(String text);

    native ParsedCommand parseBraces0(String text);

    native String[] splitList0(String list);

    static native String mergeList0(String[] elements);

    // ---------------------------------------------------------------- callbacks

    /** Called by the natives for each Tcl token, in Tcl's order. */
    private ParsedToken makeToken(int type, int start, int size, int numComponents) {
        if (callbackProbe != null) {
            callbackProbe.accept("makeToken");
        }
        return new ParsedToken(current, type, start, size, numComponents, nextTokenIndex++,
                null);
    }

    /** Called by the natives once a command's or fragment's tokens are made. */
    private ParsedCommand makeCommand(int commentStart, int commentSize, int commandStart,
            int commandSize, int numWords, ParsedToken[] tokens) {
        if (callbackProbe != null) {
            callbackProbe.accept("makeCommand");
        }
        nextTokenIndex = 0;
        if (fragment) {
            return new ParsedCommand(current, true, 0, 0, 0, 0, 0, tokens);
        }
        return new ParsedCommand(current, false, commentStart, commentSize, commandStart,
                commandSize, numWords, tokens);
    }

    // ---------------------------------------------------------------- parsing

    /**
     * Parses a script into its commands, as Tcl would split it for evaluation.
     *
     * @param script the script
     * @return the commands; see {@link ParsedScript} for how they cover the script
     * @throws NullPointerException when script is null
     * @throws StackOverflowError when the text nests deeper than the thread's stack holds
     */
    public ParsedScript parseScript(String script) {
        return parseScript(script, false);
    }

    /**
     * Parses a script into its commands.
     *
     * @param script the script
     * @param nested true to parse as the inside of a command substitution: a close bracket then
     *     also ends a command (and belongs to it), and parsing goes on after it
     * @return the commands; see {@link ParsedScript} for how they cover the script
     * @throws NullPointerException when script is null
     * @throws StackOverflowError when the text nests deeper than the thread's stack holds
     */
    public synchronized ParsedScript parseScript(String script, boolean nested) {
        SourceText source = begin(script, "script", false);
        try {
            return new ParsedScript(source, Arrays.asList(parseScript0(script, nested)));
        } finally {
            current = null;
        }
    }

    /**
     * Parses an expression, as {@code expr} would. On success the first token is a
     * {@link TokenType#SUB_EXPR} covering the whole expression; an invalid or empty expression
     * gives no tokens.
     *
     * @param text the expression
     * @return a {@link ParsedCommand#isFragment() fragment} holding the tokens
     * @throws NullPointerException when text is null
     * @throws IllegalStateException when another thread owns the parser interpreter, or on a
     *     virtual thread
     * @throws StackOverflowError when the text nests deeper than the thread's stack holds
     */
    public synchronized ParsedCommand parseExpr(String text) {
        SourceText source = begin(text, "text", true);
        try {
            return parseExpr0(source.text());
        } finally {
            end();
        }
    }

    /**
     * Parses a double-quoted word. Tcl takes the first character for the opening quote without
     * looking at it and stops at the matching close quote; the tokens describe the contents
     * between the two and whatever follows is ignored. A word without its close quote gives the
     * tokens made before the error.
     *
     * @param text the word, starting with its opening double quote
     * @return a {@link ParsedCommand#isFragment() fragment} holding the tokens
     * @throws NullPointerException when text is null
     * @throws IllegalStateException when another thread owns the parser interpreter, or on a
     *     virtual thread
     * @throws StackOverflowError when the text nests deeper than the thread's stack holds
     */
    public synchronized ParsedCommand parseQuotedString(String text) {
        SourceText source = begin(text, "text", true);
        try {
            return parseQuotedString0(source.text());
        } finally {
            end();
        }
    }

    /**
     * Parses a braced word. Tcl takes the first character for the opening brace without looking
     * at it and stops at the matching close brace; the tokens describe the contents between the
     * two ({@link TokenType#TEXT} runs and backslash-newline {@link TokenType#BS} sequences) and
     * whatever follows is ignored. A word without its close brace gives the tokens made before
     * the error: none unless it held backslash-newlines.
     *
     * @param text the word, starting with its opening brace
     * @return a {@link ParsedCommand#isFragment() fragment} holding the tokens
     * @throws NullPointerException when text is null
     * @throws IllegalStateException when another thread owns the parser interpreter, or on a
     *     virtual thread
     */
    public synchronized ParsedCommand parseBraces(String text) {
        SourceText source = begin(text, "text", true);
        try {
            return parseBraces0(source.text());
        } finally {
            end();
        }
    }

    // ---------------------------------------------------------------- lists

    /**
     * Splits a Tcl list into its elements, as Tcl reads a list: braces and double quotes group,
     * backslash sequences are replaced.
     *
     * @param list the text to split
     * @return the elements, unmodifiable, or {@code null} when the text is no well-formed list
     *     (an empty text is a well-formed list without elements)
     * @throws NullPointerException when list is null
     * @throws IllegalStateException when another thread owns the parser interpreter, or on a
     *     virtual thread
     */
    public synchronized List<String> splitList(String list) {
        Objects.requireNonNull(list, "list must not be null");
        checkInterpreterThread();
        try {
            String[] elements = splitList0(list);
            return elements == null ? null : Collections.unmodifiableList(Arrays.asList(elements));
        } finally {
            noteInterpreter();
        }
    }

    /**
     * Quotes and joins strings into a well-formed Tcl list whose elements are exactly those
     * strings. Used to build a command from untrusted words: each word stays one word.
     * Uses no interpreter; any thread may call it.
     *
     * @param words the elements
     * @return the list
     * @throws NullPointerException when words or one of them is null
     * @throws IllegalArgumentException when a word, or the list, would be longer than a Tcl value
     *     may be (2147483647 bytes of modified UTF-8); the list is never shortened
     */
    public static String mergeList(String... words) {
        Objects.requireNonNull(words, "words must not be null");
        checkSetUp();
        return mergeList0(checkedWords(words.clone()));
    }

    /**
     * Quotes and joins strings into a well-formed Tcl list; see {@link #mergeList(String...)}.
     * Any thread may call it.
     *
     * @param words the elements, in order
     * @return the list
     * @throws NullPointerException when words or one of them is null
     * @throws IllegalArgumentException when a word, or the list, would be longer than a Tcl value
     *     may be
     */
    public static String mergeList(List<String> words) {
        Objects.requireNonNull(words, "words must not be null");
        checkSetUp();
        return mergeList0(checkedWords(words.toArray(new String[0])));
    }

    private static String[] checkedWords(String[] words) {
        for (int i = 0; i < words.length; i++) {
            if (words[i] == null) {
                throw new NullPointerException("words[" + i + "] must not be null");
            }
        }
        return words;
    }

    // ---------------------------------------------------------------- lifetime

    /**
     * Deletes the parser interpreter, if there is one. The parser stays usable: a later call
     * that needs an interpreter makes a new one, on the calling thread. Closing twice is quiet.
     *
     * @throws IllegalStateException when another thread owns the parser interpreter
     */
    @Override
    public synchronized void close() {
        checkThread();
        deleteInterpreter0();
        owner = null;
    }

    /** {@return whether the parser has an interpreter now} */
    public synchronized boolean hasInterpreter() {
        return interpPointer != 0;
    }

    private SourceText begin(String text, String what, boolean usesInterpreter) {
        Objects.requireNonNull(text, what + " must not be null");
        if (usesInterpreter) {
            checkInterpreterThread();
        }
        SourceText source = new SourceText(text);
        current = source;
        fragment = usesInterpreter;
        nextTokenIndex = 0;
        return source;
    }

    private void end() {
        current = null;
        noteInterpreter();
    }

    private void noteInterpreter() {
        if (interpPointer != 0 && owner == null) {
            owner = Thread.currentThread();
        }
    }

    /** Checks that the calling thread may use the parser interpreter, or make one. */
    private void checkInterpreterThread() {
        checkThread();
        if (interpPointer == 0) {
            VirtualThreads.requirePlatformThread("make a parser interpreter");
        }
    }

    /** Checks that the calling thread owns the parser interpreter, when there is one. */
    private void checkThread() {
        Thread me = Thread.currentThread();
        if (interpPointer != 0 && owner != me) {
            VirtualThreads.requirePlatformThread("use a parser interpreter");
            throw new IllegalStateException("the parser interpreter belongs to thread \""
                    + owner.getName() + "\" (id " + owner.getId() + "), not to thread \""
                    + me.getName() + "\" (id " + me.getId() + ")");
        }
    }

    // ---------------------------------------------------------------- results

    /**
     * One command of a script, or the result of parsing a fragment.
     *
     * <p>Offsets come in two kinds: byte offsets into the text as Tcl saw it (modified UTF-8),
     * the plain names such as {@link #commandStart()}, and {@code char} offsets into the Java
     * string, the names with {@code Char}. For a {@link #isFragment() fragment} only the tokens
     * mean anything: its word count, sizes and starts are 0.
     *
         * <p>Immutable, so any thread may read it.
     */
    public static final class ParsedCommand {
        private final SourceText source;
        private final boolean fragment;
        private final int commentStart;
        private final int commentSize;
        private final int commandStart;
        private final int commandSize;
        private final int numWords;
        private final List<ParsedToken> tokens;

        ParsedCommand(SourceText source, boolean fragment, int commentStart, int commentSize,
                int commandStart, int commandSize, int numWords, ParsedToken[] tokens) {
            if (!source.containsBytes(commentStart, commentSize)
                    || !source.containsBytes(commandStart, commandSize) || numWords < 0) {
                throw new IllegalStateException("command outside the text: comment " + commentStart
                        + "+" + commentSize + ", command " + commandStart + "+" + commandSize
                        + " in " + source.byteLength() + " bytes");
            }
            this.source = source;
            this.fragment = fragment;
            this.commentStart = commentStart;
            this.commentSize = commentSize;
            this.commandStart = commandStart;
            this.commandSize = commandSize;
            this.numWords = numWords;
            this.tokens = placed(tokens);
        }

        /**
         * The tokens as this command holds them, each knowing its position and the list it
         * lies in, where it finds its components. A token without components is kept as
         * makeToken made it; one with components is remade with the list. The array is the
         * one the natives made for this call, so it is filled in place.
         */
        private static List<ParsedToken> placed(ParsedToken[] made) {
            List<ParsedToken> tokens = Collections.unmodifiableList(Arrays.asList(made));
            for (int i = 0; i < made.length; i++) {
                ParsedToken token = made[i];
                int components = token.numComponents;
                if (i + components >= made.length) {
                    throw new IllegalStateException("token " + i + " has " + components
                            + " components but only " + (made.length - i - 1) + " follow");
                }
                if (token.index != i) {
                    throw new IllegalStateException("token " + i + " was made as token "
                            + token.index);
                }
                if (components > 0) {
                    made[i] = token.in(tokens);
                }
            }
            return tokens;
        }

        /** {@return the text this command was parsed from} */
        public SourceText source() {
            return source;
        }

        /** {@return whether this is the result of parsing an expression, braced or quoted word} */
        public boolean isFragment() {
            return fragment;
        }

        /** {@return whether a comment block precedes the command} */
        public boolean hasComment() {
            return commentSize > 0;
        }

        /**
         * {@return byte offset of the comment block before the command; {@link #commandStart()}
         * if none}
         */
        public int commentStart() {
            return commentStart;
        }

        /**
         * {@return bytes of the comment block, through the newline ending its last line; 0 if none}
         */
        public int commentSize() {
            return commentSize;
        }

        /** {@return byte offset of the command's first character} */
        public int commandStart() {
            return commandStart;
        }

        /**
         * {@return bytes of the command, through the newline, semicolon or (nested) close bracket
         * that ends it} A command running to the end of the text has no terminator.
         */
        public int commandSize() {
            return commandSize;
        }

        /** {@return byte offset just past the command and its terminator} */
        public int end() {
            return commandStart + commandSize;
        }

        /** {@return the number of words} */
        public int numWords() {
            return numWords;
        }

        /** {@return {@link #commentStart()} as a {@code char} offset} */
        public int commentCharStart() {
            return source.charOffset(commentStart);
        }

        /** {@return {@code char} offset just past the comment block} */
        public int commentCharEnd() {
            return source.charOffset(commentStart + commentSize);
        }

        /** {@return {@link #commandStart()} as a {@code char} offset} */
        public int commandCharStart() {
            return source.charOffset(commandStart);
        }

        /** {@return {@link #end()} as a {@code char} offset} */
        public int commandCharEnd() {
            return source.charOffset(commandStart + commandSize);
        }

        /** {@return the comment block's text; empty when there is none} */
        public String commentText() {
            return source.textOfBytes(commentStart, commentSize);
        }

        /** {@return the command's text, terminator included; empty for a fragment} */
        public String text() {
            return source.textOfBytes(commandStart, commandSize);
        }

        /** {@return every token, in Tcl's order: each token is followed by its components} */
        public List<ParsedToken> tokens() {
            return tokens;
        }

        /**
         * {@return the top-level tokens: for a command its words, for a fragment the roots of its
         * token trees}
         */
        public List<ParsedToken> words() {
            return ParsedToken.roots(tokens, 0, tokens.size());
        }

        @Override
        public String toString() {
            return fragment ? "ParsedCommand[fragment, " + tokens.size() + " tokens]"
                    : "ParsedCommand[" + commandStart + "+" + commandSize + ", " + numWords
                            + " words, " + tokens.size() + " tokens]";
        }
    }

    /**
     * One Tcl token: its type, where it lies (as byte and as {@code char} offsets), and its
     * components, the tokens that follow it and make it up.
     *
     * <p>Immutable, so any thread may read it.
     */
    public static final class ParsedToken {
        private final SourceText source;
        private final TokenType type;
        private final int start;
        private final int size;
        private final int numComponents;
        private final int index;
        /** The command's tokens, where this token's components follow it; null without any. */
        private final List<ParsedToken> tokens;

        ParsedToken(SourceText source, int type, int start, int size, int numComponents,
                int index, List<ParsedToken> tokens) {
            this(source, TokenType.fromCode(type), start, size, numComponents, index, tokens);
        }

        private ParsedToken(SourceText source, TokenType type, int start, int size,
                int numComponents, int index, List<ParsedToken> tokens) {
            if (!source.containsBytes(start, size) || numComponents < 0) {
                throw new IllegalStateException("token outside the text: " + start + "+" + size
                        + " in " + source.byteLength() + " bytes");
            }
            this.source = source;
            this.type = type;
            this.start = start;
            this.size = size;
            this.numComponents = numComponents;
            this.index = index;
            this.tokens = tokens;
        }

        /** This token as it lies in the given tokens of its command. */
        ParsedToken in(List<ParsedToken> commandTokens) {
            return new ParsedToken(source, type, start, size, numComponents, index,
                    commandTokens);
        }

        /** The tokens in [from, to) that are no component of another token there. */
        static List<ParsedToken> roots(List<ParsedToken> tokens, int from, int to) {
            int count = 0;
            for (int i = from; i < to; i += tokens.get(i).numComponents + 1) {
                count++;
            }
            if (count == 1) {
                // Most often: a word made of one text token.
                return Collections.singletonList(tokens.get(from));
            }
            ParsedToken[] roots = new ParsedToken[count];
            for (int i = from, n = 0; i < to; i += tokens.get(i).numComponents + 1) {
                roots[n++] = tokens.get(i);
            }
            return Collections.unmodifiableList(Arrays.asList(roots));
        }

        /** {@return the text this token was parsed from} */
        public SourceText source() {
            return source;
        }

        /** {@return the token's type} */
        public TokenType type() {
            return type;
        }

        /** {@return byte offset of the token's first character} */
        public int start() {
            return start;
        }

        /** {@return the token's length in bytes} */
        public int size() {
            return size;
        }

        /** {@return byte offset just past the token} */
        public int end() {
            return start + size;
        }

        /** {@return {@link #start()} as a {@code char} offset} */
        public int charStart() {
            return source.charOffset(start);
        }

        /** {@return {@link #end()} as a {@code char} offset} */
        public int charEnd() {
            return source.charOffset(start + size);
        }

        /** {@return the token's source text} */
        public String text() {
            return source.textOfBytes(start, size);
        }

        /**
         * {@return the number of tokens that follow this one and make it up: all its descendants}
         */
        public int numComponents() {
            return numComponents;
        }

        /** {@return this token's position in its command's {@link ParsedCommand#tokens()}} */
        public int index() {
            return index;
        }

        /**
         * {@return the direct components of this token, each followed in the token list by its own}
         */
        public List<ParsedToken> children() {
            return tokens == null ? List.of() : roots(tokens, index + 1, index + 1 + numComponents);
        }

        @Override
        public String toString() {
            return type + "[" + start + "+" + size + ", " + numComponents + "] " + text();
        }
    }
}
