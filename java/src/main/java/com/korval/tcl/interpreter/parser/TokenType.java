package com.korval.tcl.interpreter.parser;

/**
 * The kinds of token Tcl's parser makes, with Tcl's own numeric codes ({@code TCL_TOKEN_*}).
 *
 * <p>Tokens form a tree: a token's {@link NativeTclParser.ParsedToken#numComponents()} counts
 * all tokens that follow it and make it up, and its direct
 * {@link NativeTclParser.ParsedToken#children() children} are found by skipping each child's own
 * components.
 */
public enum TokenType {
    /** A word of a command with substitutions; its components are its parts. */
    WORD(1),
    /** A word without substitutions; it has exactly one {@link #TEXT} component. */
    SIMPLE_WORD(2),
    /** Literal text. */
    TEXT(4),
    /** A backslash sequence, such as {@code \n} or a backslash-newline. */
    BS(8),
    /** A command substitution, brackets included; its contents are not parsed further. */
    COMMAND(16),
    /**
     * A variable substitution, dollar sign included; its first component is the name as
     * {@link #TEXT}, any further components make up an array index.
     */
    VARIABLE(32),
    /** A subexpression of an expression; its components are its operator and operands. */
    SUB_EXPR(64),
    /** An operator of an expression, or a function name. */
    OPERATOR(128),
    /** A word that starts with {@code {*}} and is expanded into several words. */
    EXPAND_WORD(256);

    private final int code;

    TokenType(int code) {
        this.code = code;
    }

    /** {@return Tcl's numeric code of this type, such as 1 for {@code TCL_TOKEN_WORD}} */
    public int code() {
        return code;
    }

    /**
     * The type with the given Tcl code.
     *
     * @param code Tcl's numeric code of a token type
     * @return the type
     * @throws IllegalArgumentException when Tcl has no token type of that code
     */
    public static TokenType fromCode(int code) {
        switch (code) {
        case 1: return WORD;
        case 2: return SIMPLE_WORD;
        case 4: return TEXT;
        case 8: return BS;
        case 16: return COMMAND;
        case 32: return VARIABLE;
        case 64: return SUB_EXPR;
        case 128: return OPERATOR;
        case 256: return EXPAND_WORD;
        default: throw new IllegalArgumentException("no Tcl token type has code " + code);
        }
    }
}
