/*
 * string_cache.h --
 *
 *	A small cache of Java strings made from Tcl text, for the hot paths
 *	that hand the same short texts to Java again and again: the words of a
 *	Java-implemented command called in a loop, the command text and words
 *	that a trace reports, an evaluation's result, a line written to a
 *	channel. Making a Java string from native text costs far more than
 *	looking it up here, and Java strings are immutable, so handing the same
 *	object out again is safe.
 *
 *	Two-way set-associative by a hash of the bytes, the less recently used
 *	way evicted; texts longer than MAX_BYTES are never cached. A text is
 *	cached the second time it is seen in a row on its set, so texts that
 *	never repeat (counters, unique names) cost one hash each and take no
 *	global reference. Each cached text holds one global reference until it
 *	is evicted or the cache is cleared.
 */

#ifndef BRIDGE_SUPPORT_STRING_CACHE_H
#define BRIDGE_SUPPORT_STRING_CACHE_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace bridge {

class StringCache {
public:
    static const std::size_t MAX_BYTES = 40;
    static const std::size_t SETS = 64;

    /*
     * A Java string of the length bytes at bytes (modified UTF-8 as Tcl
     * holds its strings; other bytes are decoded by the rule of
     * text_codec.h). When local is
     * set on return the string is a new local reference that the caller
     * owns; otherwise it is the cache's global reference, valid until the
     * next call of get() or clear() on this cache, which the caller must
     * not delete. Null, with an exception pending, when the JVM is out of
     * memory.
     */
    jstring get(JNIEnv *env, const char *bytes, std::size_t length, bool *local);

    /*
     * The other direction: the text of a string that Java hands back (a
     * command's result). When string is the very object whose text was
     * noted last, the text is at *bytes (zero-terminated, *length bytes,
     * valid until the next note()) and true is returned: reading it from
     * the JVM again is saved. Commands that answer with a constant, or
     * with one of their own words, answer the same object every time.
     */
    bool known(JNIEnv *env, jstring string, const char **bytes,
	    std::size_t *length);

    /*
     * Notes the text of a string that Java handed back. A short text that
     * is handed back twice in a row is remembered with a global reference
     * to the string, for known().
     */
    void note(JNIEnv *env, jstring string, const char *bytes,
	    std::size_t length);

    /* Deletes every global reference; the cache is empty afterwards. */
    void clear(JNIEnv *env);


private:
    struct Slot {
	jstring string;		/* global reference, or null */
	std::uint32_t hash;	/* of the cached text */
	std::uint32_t used;	/* tick of the latest hit or insertion */
	std::uint8_t length;
	char bytes[MAX_BYTES];
    };
    struct Set {
	Slot ways[2];
	std::uint32_t seen;	/* hash of the latest text that missed */
    };

    Set sets_[SETS] = {};
    std::uint32_t tick_ = 0;

    jstring answer_ = nullptr;		/* global: the remembered answer */
    std::uint32_t answerSeen_ = 0;	/* hash of the latest answer noted */
    std::uint8_t answerLength_ = 0;
    char answerBytes_[MAX_BYTES + 1] = {};
};

} // namespace bridge

#endif /* BRIDGE_SUPPORT_STRING_CACHE_H */
