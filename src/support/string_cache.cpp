/*
 * string_cache.cpp --
 *
 *	The cache of Java strings made from short Tcl texts (see
 *	string_cache.h).
 */

#include "support/string_cache.h"

#include "support/java_text.h"

#include <cstring>

namespace bridge {

namespace {

inline std::uint64_t
Load8(const char *p)
{
    std::uint64_t w;
    // Copying through memcpy lets p have any alignment, so callers can load from the middle of a
    // text.
    std::memcpy(&w, p, sizeof(w));
    return w;
}

inline std::uint64_t
Load4(const char *p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

/* Whether the n bytes at a and b are equal, n at most MAX_BYTES. */
inline bool
SameBytes(const char *a, const char *b, std::size_t n)
{
    if (n >= 8) {
	for (std::size_t i = 0; i + 8 <= n; i += 8) {
	    if (Load8(a + i) != Load8(b + i)) {
		return false;
	    }
	}
	// The last load overlaps the loop's work to cover a tail under eight bytes: for n = 13 the
	// loop compares bytes 0 to 7 and this compares 5 to 12.
	return Load8(a + n - 8) == Load8(b + n - 8);
    }
    if (n >= 4) {
	return Load4(a) == Load4(b) && Load4(a + n - 4) == Load4(b + n - 4);
    }
    for (std::size_t i = 0; i < n; i++) {
	if (a[i] != b[i]) {
	    return false;
	}
    }
    return true;
}

/*
 * A hash of at most MAX_BYTES bytes from a few overlapping loads (texts
 * that differ only inside a long middle share a set and are told apart by
 * the comparison); never 0, which marks an empty "seen" field.
 */
inline std::uint32_t
Hash(const char *bytes, std::size_t length)
{
    std::uint64_t w;
    if (length >= 8) {
	w = Load8(bytes) ^ (Load8(bytes + length - 8) * 0x9E3779B97F4A7C15ULL);
	if (length > 16) {
	    // For length 40 the three loads start at 0, 32 and 16, so bytes 8 to 15 and 24 to 31 never
	    // reach the hash.
	    w ^= Load8(bytes + length / 2 - 4) * 0xC2B2AE3D27D4EB4FULL;
	}
    } else if (length >= 4) {
	w = Load4(bytes) | (Load4(bytes + length - 4) << 32);
    } else if (length > 0) {
	// With one to three bytes, first, middle and last cover them all, some twice: "a", "aa" and
	// "aaa" give the same w, and only the length mixed in below separates them.
	w = static_cast<unsigned char>(bytes[0])
		| (static_cast<std::uint64_t>(static_cast<unsigned char>(
			bytes[length / 2])) << 8)
		| (static_cast<std::uint64_t>(static_cast<unsigned char>(
			bytes[length - 1])) << 16);
    } else {
	w = 0;
    }
    std::uint64_t h = (w ^ (length << 56)) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h ^ (h >> 32)) | 1;
}

} // namespace

jstring
StringCache::get(JNIEnv *env, const char *bytes, std::size_t length,
	bool *local)
{
    *local = true;
    if (length > MAX_BYTES) {
	return NewJavaString(env, bytes, length);
    }
    std::uint32_t h = Hash(bytes, length);
    // The low bit of h is always 1, so the set index is taken from higher bits; using the lowest
    // ones would leave half the sets unused.
    Set &set = sets_[(h >> 7) % SETS];
    for (Slot &slot : set.ways) {
	if (slot.hash == h && slot.length == length && slot.string != nullptr
		&& SameBytes(slot.bytes, bytes, length)) {
	    slot.used = ++tick_;
	    *local = false;
	    return slot.string;
	}
    }
    jstring made = NewJavaString(env, bytes, length);
    // A first miss leaves only its hash behind, and the caller gets the local reference. Another
    // text missing on this set overwrites seen, so the count starts over.
    if (made == nullptr || set.seen != h) {
	set.seen = h;			/* cached if it comes again */
	return made;
    }
    jstring global = static_cast<jstring>(env->NewGlobalRef(made));
    if (global == nullptr) {
	return made;
    }
    env->DeleteLocalRef(made);
    // An empty way is taken first; with both full, the one with the smaller tick goes, way 0 on a
    // tie.
    Slot &slot = (set.ways[0].string == nullptr
	    || (set.ways[1].string != nullptr
		    && set.ways[0].used <= set.ways[1].used))
	    ? set.ways[0] : set.ways[1];
    if (slot.string != nullptr) {
	env->DeleteGlobalRef(slot.string);
    }
    slot.string = global;
    slot.hash = h;
    slot.used = ++tick_;
    slot.length = static_cast<std::uint8_t>(length);
    std::memcpy(slot.bytes, bytes, length);
    // No hash is 0, so this matches nothing: once evicted, the text must miss twice again to
    // return.
    set.seen = 0;
    *local = false;
    return global;
}

bool
StringCache::known(JNIEnv *env, jstring string, const char **bytes,
	std::size_t *length)
{
    // The test is object identity, not content; an equal text in another object answers false.
    if (answer_ == nullptr || string == nullptr
	    || !env->IsSameObject(string, answer_)) {
	return false;
    }
    *bytes = answerBytes_;
    *length = answerLength_;
    return true;
}

void
StringCache::note(JNIEnv *env, jstring string, const char *bytes,
	std::size_t length)
{
    if (length > MAX_BYTES) {
	return;
    }
    std::uint32_t h = Hash(bytes, length);
    if (answer_ != nullptr && answerLength_ == length
	    && SameBytes(answerBytes_, bytes, length)) {
	return;		/* same text, another object: keep the one we hold */
    }
    if (h != answerSeen_) {
	answerSeen_ = h;
	return;
    }
    jstring global = static_cast<jstring>(env->NewGlobalRef(string));
    if (global == nullptr) {
	env->ExceptionClear();
	return;
    }
    // The old answer is released only once the new reference exists, so a failure above leaves it
    // usable.
    if (answer_ != nullptr) {
	env->DeleteGlobalRef(answer_);
    }
    answer_ = global;
    answerSeen_ = 0;
    answerLength_ = static_cast<std::uint8_t>(length);
    std::memcpy(answerBytes_, bytes, length);
    answerBytes_[length] = '\0';
}

void
StringCache::clear(JNIEnv *env)
{
    if (answer_ != nullptr) {
	env->DeleteGlobalRef(answer_);
	answer_ = nullptr;
    }
    answerSeen_ = 0;
    for (Set &set : sets_) {
	for (Slot &slot : set.ways) {
	    if (slot.string != nullptr) {
		env->DeleteGlobalRef(slot.string);
	    }
	}
	// Resetting the set drops its pointers, so the global references must be deleted first.
	set = Set();
    }
}

} // namespace bridge
