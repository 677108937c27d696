/*
 * script_memo.h --
 *
 *	The bytes of the script that Java evaluates again and again. A program
 *	that evaluates a constant script (one kept in a field, a literal in a
 *	loop) hands eval1 the same String object every time, and a Java string
 *	never changes: once its bytes have been converted and the object noted
 *	here, a later call with that very object takes the bytes, and how deep
 *	they nest, after one identity check instead of a conversion and a
 *	nesting scan.
 *
 *	A script is noted the second time in a row that its text comes, so
 *	scripts that never repeat cost one hash each and take no global
 *	reference. A noted script gives way to another only once it has
 *	missed REPLACE_AFTER calls in a row (two scripts that take turns do
 *	not push each other out on every call), and is let go after
 *	DROP_AFTER misses in a row (a script that is no longer evaluated does
 *	not cost every later call an identity check). The memo holds one
 *	global reference, to the noted string, until then or until it is
 *	cleared.
 */

#ifndef BRIDGE_INTERPRETER_SCRIPT_MEMO_H
#define BRIDGE_INTERPRETER_SCRIPT_MEMO_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace bridge {

class ScriptMemo {
public:
    /* Scripts of more bytes are never noted. */
    static const std::size_t MAX_BYTES = 1024;
    static const int REPLACE_AFTER = 4;
    static const int DROP_AFTER = 64;

    /*
     * Whether script is the noted string and its bytes are free to use:
     * then *bytes (zero-terminated, *length bytes) and *depth are its text
     * and its nesting bound, and the memo is busy until release(). False
     * while busy: an entry call made from inside the evaluation that uses
     * the bytes converts its script itself.
     */
    bool take(JNIEnv *env, jstring script, const char **bytes,
	    std::size_t *length, std::size_t *depth);

    /* Ends the use that take() began. */
    void release() { busy_ = false; }

    /*
     * Notes the text of a script just converted and its nesting bound, for
     * take(): a short text that comes twice in a row is remembered with a
     * global reference to its string. Does nothing while busy.
     */
    void note(JNIEnv *env, jstring script, const char *bytes,
	    std::size_t length, std::size_t depth);

    /* Deletes the global reference; the memo is empty afterwards. */
    void clear(JNIEnv *env);

private:
    jstring string_ = nullptr;	/* global: the noted script, or null */
    std::uint32_t seen_ = 0;	/* hash of the latest text not noted */
    bool busy_ = false;		/* bytes_ are being evaluated */
    int misses_ = 0;		/* calls in a row with another script */
    std::size_t length_ = 0;
    std::size_t depth_ = 0;
    char bytes_[MAX_BYTES + 1] = {};
};

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_SCRIPT_MEMO_H */
