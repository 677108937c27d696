/*
 * parser_interp.cpp --
 *
 *	The parser interpreter: one plain Tcl interpreter per NativeTclParser
 *	object, made on first need and held in the object's long field
 *	interpPointer. Tcl's parsers and list routines leave their error
 *	messages there.
 */

#include "parser/parser.h"

#include "com_korval_tcl_interpreter_parser_NativeTclParser.h"
#include "support/pointer_field.h"
#include "support/signal_guard.h"
#include "support/thread_interps.h"

namespace parser {
namespace {

/*
 * DestroyParserInterp --
 *
 *	Deletes a parser interpreter whose parser object was collected before
 *	its thread ended.
 */

void
DestroyParserInterp(JNIEnv *env, void *item)
{
    Tcl_DeleteInterp(static_cast<Tcl_Interp *>(item));
    bridge::ThreadInterpDeleted(env, item);
}

} // namespace

/*
 * parserInterp --
 *
 *	Returns the parser object's interpreter. When interpPointer is 0 a new
 *	interpreter is made (with Tcl_CreateInterp alone: the parsers and list
 *	routines need no script library), counted as one of the calling
 *	thread's interpreters, and its address is stored in interpPointer.
 *	Returns null with an OutOfMemoryError pending when it cannot be
 *	counted.
 *
 *	Tcl's first interpreter in a process makes SIGPIPE ignored, which the
 *	JVM would report; see support/signal_guard.cpp.
 */

Tcl_Interp *
parserInterp(JNIEnv *env, jobject parser)
{
    Tcl_Interp *kept = bridge::GetPointerField<Tcl_Interp>(env, parser,
	    parserIds.interpPointer);
    if (kept != nullptr) {
	return kept;
    }

    Tcl_Interp *interp = bridge::CreateInterpKeepingSignals();
    if (!bridge::ThreadInterpCreated(env, interp, parser, DestroyParserInterp)) {
	Tcl_DeleteInterp(interp);
	bridge::ThreadUsedTcl(env);
	return nullptr;
    }
    bridge::SetPointerField(env, parser, parserIds.interpPointer, interp);
    return interp;
}

} // namespace parser

using parser::parserIds;

/*
 * NativeTclParser.deleteInterpreter0 --
 *
 *	Deletes the parser object's interpreter, if it has one, and sets
 *	interpPointer back to 0 so that a later call makes a fresh one. When
 *	this was the calling thread's last interpreter of the library, the
 *	thread's Tcl data is finalised (see thread_interps.h).
 */

extern "C" JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_deleteInterpreter0(
	JNIEnv *env, jobject self)
{
    Tcl_Interp *interp = bridge::GetPointerField<Tcl_Interp>(env, self,
	    parserIds.interpPointer);
    if (interp == nullptr) {
	return;
    }
    bridge::SetPointerField(env, self, parserIds.interpPointer, nullptr);
    Tcl_DeleteInterp(interp);
    bridge::ThreadInterpDeleted(env, interp);
}
