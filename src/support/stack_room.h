/*
 * stack_room.h --
 *
 *	How much of the calling thread's C stack is left for Tcl, and how much
 *	Tcl needs. Tcl's parser recurses once per nested command substitution
 *	and array index, its compiler and evaluator once per nested evaluation,
 *	and neither looks at the stack: on a thread with a small stack (a JVM
 *	thread has 1 MB by default, and may be made with far less) deep input
 *	runs off the end of the stack and takes the process down. The library
 *	therefore measures the input's nesting before Tcl sees it and keeps an
 *	interpreter's recursion limit within what the stack holds.
 *
 *	The figures below were measured with Tcl 8.6.13 on x86-64 (stack
 *	painted, high-water mark read back, over depths of 100 to 3000) and
 *	carry a margin; tests/stack_room_test.cpp measures them again.
 */

#ifndef BRIDGE_SUPPORT_STACK_ROOM_H
#define BRIDGE_SUPPORT_STACK_ROOM_H

#include <cstddef>

namespace bridge {

/*
 * C stack that Tcl's parser takes per level of nesting: a bracketed command
 * inside another, a quoted word with a command inside, an array index with a
 * variable inside. Measured at most 400 bytes.
 */
const std::size_t PARSE_LEVEL_BYTES = 512;

/*
 * C stack that one unit of an interpreter's recursion limit may take: the
 * worst measured was a command substitution inside an if condition inside a
 * command substitution, compiled (1978 bytes per nested evaluation). Procedure
 * calls, eval and uplevel take almost none (Tcl runs them without recursing
 * in C), but the limit counts every kind alike.
 */
const std::size_t EVAL_LEVEL_BYTES = 2560;

/*
 * C stack that Tcl's compiler takes per level of nesting of a script it
 * compiles: a command substitution (688 bytes measured, parse and compile
 * together), or a braced body that a command compiles inline (992 bytes for
 * "if 1 {...}", 592 for "catch {...}"). The figure for a text that reaches
 * Tcl at run time (eval, subst, a procedure's body...).
 */
const std::size_t COMPILE_LEVEL_BYTES = 1280;

/*
 * C stack that Tcl's regular expression compiler takes per level of nested
 * parentheses in a pattern: 448 bytes measured for a capturing group, 288
 * for a non-capturing one.
 */
const std::size_t REGEXP_LEVEL_BYTES = 640;

/*
 * C stack that Tcl's glob matcher (string match, lsearch -glob) takes per
 * star of the pattern: 96 bytes measured, 112 through lsearch.
 */
const std::size_t GLOB_STAR_BYTES = 160;

/*
 * C stack that deleting a namespace takes per level of namespaces nested in
 * it (Tcl deletes children recursively): 208 bytes measured.
 */
const std::size_t NAMESPACE_LEVEL_BYTES = 320;

/*
 * The least room below a command that recurses in C (interp eval, a child's
 * eval, and the commands that take text made at run time) for it to start:
 * what one such level may take before it reaches the next check, with a
 * wide margin (a level of interp eval takes 352 bytes, of lsort -command
 * 656, of a variable trace 1456).
 */
const std::size_t ROUTE_ROOM_BYTES = 64 * 1024;

/*
 * What is kept free at the far end of the stack: the JVM's guard zones at the
 * bottom of a thread's stack (4 pages) and the room the JVM demands below any
 * call into Java (20 pages), with a margin for the library's own frames.
 */
const std::size_t STACK_RESERVE_BYTES = 128 * 1024;

/*
 * The recursion limit that Tcl gives a new interpreter, and the most the
 * library lets a limit of its own choosing be.
 */
const int DEFAULT_RECURSION_LIMIT = 1000;

/*
 * Returns the bytes of C stack between the caller's frame and the reserve at
 * the far end of the calling thread's stack; 0 when the reserve is reached.
 * The thread's bounds are looked up once per thread. A thread whose bounds
 * cannot be found counts as having 1 MB from its first call here.
 */
std::size_t StackRoom();

/*
 * How StackNesting reads the text: as a script (Tcl's evaluation and
 * parseScript), as a script whose close bracket ends a command (parseScript
 * with nested set), or as a double-quoted word starting at its quote.
 */
enum class NestingStart { SCRIPT, NESTED_SCRIPT, QUOTED };

/*
 * Returns an upper bound of how deep Tcl's parser recurses over the text:
 * the most command substitutions and array indexes open at once, counting
 * those inside braced words too (a braced body is parsed when it is
 * evaluated). It follows Tcl's rules for words, braces, quotes, comments
 * and backslashes; where it cannot be exact it counts more, never less.
 * Linear in the length; returns (size_t)-1 when it runs out of memory.
 */
std::size_t StackNesting(const char *text, std::size_t length,
	NestingStart start);

/*
 * Returns an upper bound of StackNesting that costs less to find: when the
 * text has no more than cheap characters that can open a level at all (open
 * brackets and parentheses), their count; otherwise StackNesting itself.
 */
std::size_t StackNestingBound(const char *text, std::size_t length,
	NestingStart start, std::size_t cheap);

/*
 * Returns an upper bound of how deep Tcl's parser and compiler together
 * recurse over a script: StackNesting's levels, with every braced word that
 * begins a word counted as a level too (it may be a body that the compiler
 * compiles inline). Linear in the length; (size_t)-1 when out of memory.
 */
std::size_t CompileNesting(const char *text, std::size_t length);

/*
 * Returns an upper bound of CompileNesting that costs less to find: the
 * count of open brackets, parentheses and braces when it is no more than
 * cheap, CompileNesting otherwise.
 */
std::size_t CompileNestingBound(const char *text, std::size_t length,
	std::size_t cheap);

/*
 * Returns how deep the parentheses of a regular expression nest (a
 * backslash hides the character after it; a parenthesis in a bracket
 * expression counts too, which only makes the result larger).
 */
std::size_t RegexpNesting(const char *pattern, std::size_t length);

/*
 * Returns how many stars a glob pattern has that each start a level of the
 * matcher (a run of stars is one; a backslash hides the character after it).
 */
std::size_t GlobStars(const char *pattern, std::size_t length);

/*
 * Returns how many levels of nested evaluation fit into the given room of
 * stack, at least 1 and at most max.
 */
int LevelsThatFit(std::size_t room, int max);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_STACK_ROOM_H */
