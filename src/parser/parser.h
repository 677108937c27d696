/*
 * parser.h --
 *
 *	Declarations shared by the parser bridge: the natives of
 *	com.korval.tcl.interpreter.parser.NativeTclParser, which hand Tcl's own
 *	script, expression, braced-word and quoted-word parsers and its list
 *	routines to Java. Nothing here evaluates Tcl code.
 *
 *	ParserIds caches the JNI identifiers of the Java class; it is written
 *	once by initIds0 before any other native of the class runs and only read
 *	afterwards. convertParse turns one filled Tcl_Parse into Java objects.
 */

#ifndef BRIDGE_PARSER_PARSER_H
#define BRIDGE_PARSER_PARSER_H

#include <jni.h>
#include <tcl.h>

namespace parser {

/*
 * ParserIds --
 *
 *	Process-wide cache of the classes, field and methods of the parser
 *	class. The classes are weak global references; all entries stay null
 *	until initIds0 has found them.
 */

struct ParserIds {
    jclass stringClass;		/* java.lang.String, for splitList0. */
    jclass parsedCommandClass;	/* NativeTclParser$ParsedCommand. */
    jclass parsedTokenClass;	/* NativeTclParser$ParsedToken. */
    jfieldID interpPointer;	/* long interpPointer: the parser's
				 * Tcl_Interp, or 0. */
    jmethodID makeCommand;	/* ParsedCommand makeCommand(int, int, int,
				 * int, int, ParsedToken[]). */
    jmethodID makeToken;	/* ParsedToken makeToken(int, int, int,
				 * int). */
};

extern ParserIds parserIds;

/*
 * Returns the parser object's Tcl interpreter, creating it (and storing its
 * address in interpPointer) when there is none yet.
 */
Tcl_Interp *parserInterp(JNIEnv *env, jobject parser);

/*
 * Returns the ParsedCommand that makeCommand builds for the parse record,
 * with one ParsedToken per token; offsets are relative to base. Returns null
 * with a Java exception pending when a callback threw or memory ran out.
 */
jobject convertParse(JNIEnv *env, jobject parser, const Tcl_Parse *parsePtr,
	const char *base);

} // namespace parser

#endif /* BRIDGE_PARSER_PARSER_H */
