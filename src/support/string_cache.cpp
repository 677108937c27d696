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

/* FNV-1a; never 0, which marks an empty "seen" field. */
inline std::uint32_t
Hash(const char *bytes, std::size_t length)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; i++) {
	h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    }
    return h | 1;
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
    Slot &slot = slots_[(h >> 8) % SLOTS];
    if (slot.string != nullptr && slot.hash == h && slot.length == length
	    && std::memcmp(slot.bytes, bytes, length) == 0) {
	*local = false;
	return slot.string;
    }
    jstring made = NewJavaString(env, bytes, length);
    if (made == nullptr || slot.seen != h) {
	slot.seen = h;			/* cached if it comes again */
	return made;
    }
    jstring global = static_cast<jstring>(env->NewGlobalRef(made));
    if (global == nullptr) {
	return made;
    }
    env->DeleteLocalRef(made);
    if (slot.string != nullptr) {
	env->DeleteGlobalRef(slot.string);
	generation_++;
    }
    slot.string = global;
    slot.hash = h;
    slot.seen = 0;
    slot.length = static_cast<std::uint8_t>(length);
    std::memcpy(slot.bytes, bytes, length);
    *local = false;
    return global;
}

void
StringCache::clear(JNIEnv *env)
{
    for (Slot &slot : slots_) {
	if (slot.string != nullptr) {
	    env->DeleteGlobalRef(slot.string);
	}
	slot = Slot();
    }
    generation_++;
}

} // namespace bridge
