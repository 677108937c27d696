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

/*
 * A hash of at most MAX_BYTES bytes, eight at a time; never 0, which marks
 * an empty "seen" field.
 */
inline std::uint32_t
Hash(const char *bytes, std::size_t length)
{
    std::uint64_t h = (length + 1) * 0x9E3779B97F4A7C15ULL;
    while (length > 0) {
	std::uint64_t w = 0;
	std::size_t n = length < 8 ? length : 8;
	std::memcpy(&w, bytes, n);
	h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
	h ^= h >> 31;
	bytes += n;
	length -= n;
    }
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
    Slot &slot = slots_[(h >> 7) % SLOTS];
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

bool
StringCache::known(JNIEnv *env, jstring string, const char **bytes,
	std::size_t *length)
{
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
	    && std::memcmp(answerBytes_, bytes, length) == 0) {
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
    for (Slot &slot : slots_) {
	if (slot.string != nullptr) {
	    env->DeleteGlobalRef(slot.string);
	}
	slot = Slot();
    }
    generation_++;
}

} // namespace bridge
