/*
 * environment_encoding.cpp --
 *
 *	The system encoding that the process's locale names
 *	(encodingFromEnvironment0). A program hosting Tcl gets it through
 *	Tcl_FindExecutable, which reads LC_ALL, LC_CTYPE and LANG as tclsh
 *	does; the library never calls that (it also resets the name of the
 *	executable), so the shell asks for the name here and sets it itself.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/java_text.h"

#include <clocale>
#include <string>

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_encodingFromEnvironment0 --
 *
 *	Finds the encoding that tclsh would take as its system encoding from
 *	the environment: the locale's character set when the C library knows
 *	the locale, else Tcl's own reading of LC_ALL, LC_CTYPE and LANG (a
 *	table of locale names: "japanese" is euc-jp), else Tcl's default.
 *	It needs Tcl to be initialised, which the wrapper's interpreter
 *	proves.
 *
 * Results:
 *	The encoding's name; null with IllegalStateException pending on
 *	misuse, as for every entry call, or OutOfMemoryError.
 *
 * Side effects:
 *	None: Tcl sets the C library's LC_CTYPE from the environment to read
 *	its character set, and the category is put back as it was.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jstring JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_encodingFromEnvironment0(
	JNIEnv *env, jobject wrapper)
{
    bridge::EntryCall call(env, wrapper);
    if (!call) {
	return nullptr;
    }
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = (current != nullptr) ? current : "";
    Tcl_DString name;
    Tcl_GetEncodingNameFromEnvironment(&name);
    if (!saved.empty()) {
	std::setlocale(LC_CTYPE, saved.c_str());
    }
    jstring result = bridge::NewJavaString(env, Tcl_DStringValue(&name),
	    static_cast<std::size_t>(Tcl_DStringLength(&name)));
    Tcl_DStringFree(&name);
    return result;
}
