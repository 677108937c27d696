/*
 * script_memo.cpp --
 *
 *	The memo of the script an interpreter evaluates again and again (see
 *	script_memo.h).
 */

#include "interpreter/script_memo.h"

#include <cstring>

namespace bridge {

namespace {

/*
 * A hash of every byte of a text of at most MAX_BYTES, eight at a time:
 * scripts that differ anywhere (a counter in the middle) hash apart, so a
 * stream of distinct scripts is never taken for a repeating one. Never 0,
 * which marks an empty "seen" field.
 */

std::uint32_t
Hash(const char *bytes, std::size_t length)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
	std::uint64_t w;
	std::memcpy(&w, bytes + i, sizeof(w));
	h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
	h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes + i, length - i);
    h = (h ^ tail) * 0x94D049BB133111EBULL;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h ^ (h >> 32)) | 1;
}

} // namespace

bool
ScriptMemo::take(JNIEnv *env, jstring script, const char **bytes,
	std::size_t *length, std::size_t *depth)
{
    if (busy_ || string_ == nullptr || script == nullptr) {
	return false;
    }
    if (!env->IsSameObject(script, string_)) {
	if (++misses_ >= DROP_AFTER) {
	    clear(env);
	}
	return false;
    }
    misses_ = 0;
    busy_ = true;
    *bytes = bytes_;
    *length = length_;
    *depth = depth_;
    return true;
}

void
ScriptMemo::note(JNIEnv *env, jstring script, const char *bytes,
	std::size_t length, std::size_t depth)
{
    if (busy_ || length > MAX_BYTES
	    || depth == static_cast<std::size_t>(-1)) {
	return;
    }
    if (string_ != nullptr && (misses_ < REPLACE_AFTER || (length_ == length
	    && std::memcmp(bytes_, bytes, length) == 0))) {
	/* Kept while it still comes, and always for its own text as another
	 * object. */
	return;
    }
    std::uint32_t h = Hash(bytes, length);
    if (h != seen_) {
	seen_ = h;
	return;
    }
    jstring global = static_cast<jstring>(env->NewGlobalRef(script));
    if (global == nullptr) {
	env->ExceptionClear();
	return;
    }
    if (string_ != nullptr) {
	env->DeleteGlobalRef(string_);
    }
    string_ = global;
    seen_ = 0;
    misses_ = 0;
    length_ = length;
    depth_ = depth;
    std::memcpy(bytes_, bytes, length);
    bytes_[length] = '\0';
}

void
ScriptMemo::clear(JNIEnv *env)
{
    if (string_ != nullptr) {
	env->DeleteGlobalRef(string_);
	string_ = nullptr;
    }
    seen_ = 0;
    misses_ = 0;
}

} // namespace bridge
