/*
 * jni_scoped.cpp --
 *
 *	Out-of-line parts of the scoped JNI helpers.
 */

#include "support/jni_scoped.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bridge {

namespace {

/*
 * Encodes n UTF-16 units as modified UTF-8 at out, which has room for 3n
 * bytes, as the JVM does: U+0000 as C0 80, every other unit (each half of
 * a surrogate pair too) as one to three bytes. Returns the bytes written.
 */

std::size_t
EncodeModifiedUtf8(const jchar *in, std::size_t n, char *out)
{
    unsigned char *o = reinterpret_cast<unsigned char *>(out);
    std::size_t i = 0;
    while (i < n) {
	/*
	 * Runs of ASCII without U+0000 are most of any script: sixteen
	 * units at a time (SSE2), then four, while all lie in 1..7F.
	 */
#ifdef __SSE2__
	const __m128i zero = _mm_setzero_si128();
	const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
	while (i + 16 <= n) {
	    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
	    __m128i b = _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(in + i + 8));
	    /* No unit 0 in either half, and no bit above 7F in any unit. */
	    int zeros = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero),
		    _mm_cmpeq_epi16(b, zero)));
	    int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(
		    _mm_and_si128(_mm_or_si128(a, b), high), zero));
	    if (zeros != 0 || ascii != 0xFFFF) {
		break;
	    }
	    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, b));
	    o += 16;
	    i += 16;
	}
#endif
	while (i + 4 <= n) {
	    std::uint64_t v;
	    std::memcpy(&v, in + i, sizeof(v));
	    if (((v - 0x0001000100010001ULL) | v) & 0xFF80FF80FF80FF80ULL) {
		break;
	    }
	    o[0] = static_cast<unsigned char>(in[i]);
	    o[1] = static_cast<unsigned char>(in[i + 1]);
	    o[2] = static_cast<unsigned char>(in[i + 2]);
	    o[3] = static_cast<unsigned char>(in[i + 3]);
	    o += 4;
	    i += 4;
	}
	if (i == n) {
	    break;
	}
	jchar c = in[i++];
	if (c != 0 && c < 0x80) {
	    *o++ = static_cast<unsigned char>(c);
	} else if (c < 0x800) {
	    *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
	    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
	} else {
	    *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
	    *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
	    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
	}
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char *>(out));
}

/*
 * Each thread keeps one buffer for long strings, up to REUSED_BYTES, so that
 * converting script after script does not map, fault in and unmap fresh
 * memory each time. A conversion made while the buffer is in use (a nested
 * entry call) allocates its own.
 */

const std::size_t REUSED_BYTES = 1 << 20;
struct ReusedBuffer {
    char *bytes = nullptr;
    std::size_t size = 0;
    bool busy = false;
    ~ReusedBuffer() { std::free(bytes); }
};
thread_local ReusedBuffer reused;

} // namespace

UtfChars::UtfChars(JNIEnv *env, jstring string, const char *what)
{
    if (string == nullptr) {
	return;
    }
    jsize units = env->GetStringLength(string);
    if (units <= INLINE_UNITS) {
	/* The JVM writes the bytes and a terminating zero. */
	env->GetStringUTFRegion(string, 0, units, inline_);
	length_ = std::strlen(inline_);
	chars_ = inline_;
	return;
    }
    std::size_t n = static_cast<std::size_t>(units);
    std::size_t need = 3 * n + 1;
    if (need - 1 > TEXT_LIMIT) {
	/* Long enough that it may be too long for Tcl: count exactly. */
	std::size_t exact = ModifiedUtf8Length(env, string);
	if (exact > TEXT_LIMIT) {
	    ThrowTooLong(env, what, exact);
	    return;
	}
	need = exact + 1;
    }
    ReusedBuffer &r = reused;
    if (!r.busy && need <= REUSED_BYTES) {
	if (r.size < need) {
	    std::size_t size = r.size ? r.size : 4096;
	    while (size < need) {
		size *= 2;
	    }
	    char *grown = static_cast<char *>(std::realloc(r.bytes, size));
	    if (grown != nullptr) {
		r.bytes = grown;
		r.size = size;
	    }
	}
	if (r.size >= need) {
	    r.busy = true;
	    heap_ = r.bytes;
	}
    }
    if (heap_ == nullptr) {
	heap_ = static_cast<char *>(std::malloc(need));
	if (heap_ == nullptr) {
	    ThrowNew(env, "java/lang/OutOfMemoryError",
		    "no memory for the UTF-8 bytes of a string");
	    return;
	}
    }
    const jsize CHUNK = 4096;
    jchar chunk[CHUNK];
    std::size_t out = 0;
    for (jsize start = 0; start < units; start += CHUNK) {
	jsize count = (units - start < CHUNK) ? units - start : CHUNK;
	env->GetStringRegion(string, start, count, chunk);
	out += EncodeModifiedUtf8(chunk, static_cast<std::size_t>(count),
		heap_ + out);
    }
    heap_[out] = '\0';
    length_ = out;
    chars_ = heap_;
}

UtfChars::~UtfChars()
{
    if (heap_ != nullptr && heap_ == reused.bytes) {
	reused.busy = false;
    } else {
	std::free(heap_);
    }
}

std::size_t
ModifiedUtf8Length(JNIEnv *env, jstring string)
{
    const jsize CHUNK = 4096;
    jchar chunk[CHUNK];
    jsize units = env->GetStringLength(string);
    std::size_t length = 0;
    for (jsize start = 0; start < units; start += CHUNK) {
	jsize count = (units - start < CHUNK) ? units - start : CHUNK;
	env->GetStringRegion(string, start, count, chunk);
	for (jsize i = 0; i < count; i++) {
	    jchar c = chunk[i];
	    length += (c != 0 && c < 0x80) ? 1 : (c < 0x800) ? 2 : 3;
	}
    }
    return length;
}

void
ThrowTooLong(JNIEnv *env, const char *what, std::size_t length)
{
    char message[200];
    std::snprintf(message, sizeof(message), "%s is %zu bytes in modified UTF-8,"
	    " more than Tcl's limit of %zu bytes", what, length,
	    UtfChars::TEXT_LIMIT);
    ThrowNew(env, "java/lang/IllegalArgumentException", message);
}

bool
RequireNonNull(JNIEnv *env, jobject ref, const char *what)
{
    if (ref != nullptr) {
	return true;
    }
    char message[128];
    std::snprintf(message, sizeof(message), "%s must not be null", what);
    ThrowNew(env, "java/lang/NullPointerException", message);
    return false;
}

} // namespace bridge
