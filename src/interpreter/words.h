/*
 * words.h --
 *
 *	The String[] of a command's words that Java commands and the command
 *	trace hand to Java: CommandWords, one callback's array as a scope, and
 *	WordArrays, the arrays a record keeps for reuse.
 *
 *	A loop calls the same command with the same words over and over. A
 *	record therefore keeps one String[] for each count of words up to
 *	MAX_WORDS, and remembers the short text that each element holds: a
 *	callback whose word equals the one in place leaves that element alone,
 *	so a repeated call makes neither an array nor a string and stores
 *	nothing. The Java class copies the array before anything outside it
 *	sees the words, so that what a command or listener keeps never changes
 *	under it.
 *
 *	Only short texts are remembered, at most StringCache::MAX_BYTES bytes,
 *	and only once the string in the element is the string cache's own, so
 *	that a word reaches Java as the same object call after call. A longer
 *	word is let go of when its callback ends, so a reused array keeps no
 *	large text alive.
 */

#ifndef BRIDGE_INTERPRETER_WORDS_H
#define BRIDGE_INTERPRETER_WORDS_H

#include <jni.h>
#include <tcl.h>

#include "support/string_cache.h"

#include <cstdint>

namespace bridge {

struct InterpRecord;

class WordArrays {
public:
    /* Arrays of 1 to MAX_WORDS words are reused. */
    static const int MAX_WORDS = 8;

    /* Deletes the arrays' global references; nothing is held afterwards. */
    void clear(JNIEnv *env);

private:
    friend class CommandWords;

    struct Word {
	bool held;		/* the element holds the string of bytes */
	std::uint8_t length;
	char bytes[StringCache::MAX_BYTES];
    };
    struct Reused {
	jobjectArray array;	/* global reference, or null until first use */
	Word words[MAX_WORDS];
    };

    Reused arrays_[MAX_WORDS] = {};
};

/*
 * CommandWords --
 *
 *	The String[] of one callback's words (their whole texts, read with
 *	their lengths, so a raw zero byte does not end one; short ones from the
 *	record's string cache), made at construction: the record's reused array
 *	for that many words when it has one, else a new local reference that
 *	the callback's local frame takes. get() is null, with an exception
 *	pending, when the JVM is out of memory. Words longer than a reused
 *	array remembers are let go of at destruction, which must come before
 *	the frame is popped and while no exception is pending (else they stay
 *	until the next call with as many words overwrites them).
 */

class CommandWords {
public:
    CommandWords(JNIEnv *env, InterpRecord *record, int objc,
	    Tcl_Obj *const objv[]);
    ~CommandWords();
    CommandWords(const CommandWords &) = delete;
    CommandWords &operator=(const CommandWords &) = delete;

    jobjectArray get() const { return array_; }

private:
    JNIEnv *env_;
    jobjectArray array_ = nullptr;
    WordArrays::Reused *reused_ = nullptr;
    std::uint32_t unheld_ = 0;	/* elements of reused_ set to long words */
};

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_WORDS_H */
