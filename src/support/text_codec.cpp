/*
 * text_codec.cpp --
 *
 *	The UTF-8 codec of the library (see text_codec.h for the rule).
 */

#include "support/text_codec.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bridge {

namespace {

/*
 * Decodes the well-formed sequence of length bytes at p (as
 * Utf8SequenceLength found it) into one or two units at out; returns how
 * many.
 */

inline std::size_t
DecodeSequence(const unsigned char *p, int length, Utf16Unit *out)
{
    switch (length) {
    case 1:
	out[0] = p[0];
	return 1;
    case 2:
	out[0] = static_cast<Utf16Unit>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
	return 1;
    case 3:
	out[0] = static_cast<Utf16Unit>(((p[0] & 0x0F) << 12)
		| ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
	return 1;
    default: {
	unsigned long cp = ((p[0] & 0x07UL) << 18) | ((p[1] & 0x3FUL) << 12)
		| ((p[2] & 0x3FUL) << 6) | (p[3] & 0x3FUL);
	cp -= 0x10000;
	out[0] = static_cast<Utf16Unit>(0xD800 + (cp >> 10));
	out[1] = static_cast<Utf16Unit>(0xDC00 + (cp & 0x3FF));
	return 2;
    }
    }
}

/*
 * Decodes length bytes at p into out. A sequence cut short at the end is
 * one U+FFFD when final is set; otherwise it is left undecoded. Returns the
 * units written; *consumed receives the bytes decoded.
 */

std::size_t
DecodeRun(const unsigned char *p, std::size_t length, Utf16Unit *out,
	bool final, std::size_t *consumed)
{
    std::size_t i = 0, n = 0;
    while (i < length) {
	if (p[i] < 0x80) {
	    out[n++] = p[i++];
	    continue;
	}
	int len = Utf8SequenceLength(p + i, length - i);
	if (len == 0) {
	    if (!final) {
		break;
	    }
	    out[n++] = REPLACEMENT_UNIT;
	    i = length;
	} else if (len < 0) {
	    out[n++] = REPLACEMENT_UNIT;
	    i += static_cast<std::size_t>(-len);
	} else {
	    n += DecodeSequence(p + i, len, out + n);
	    i += static_cast<std::size_t>(len);
	}
    }
    *consumed = i;
    return n;
}

/* True when none of the eight bytes of v is zero or above 7F. */

inline bool
AllAsciiNonZero(std::uint64_t v)
{
    const std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t highs = 0x8080808080808080ULL;
    return (((v - ones) | v) & highs) == 0;
}

} // namespace

std::size_t
EncodeModifiedUtf8(const Utf16Unit *in, std::size_t n, char *out)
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
	Utf16Unit c = in[i++];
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

std::size_t
ModifiedUtf8Length(const Utf16Unit *in, std::size_t n)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < n; i++) {
	Utf16Unit c = in[i];
	length += (c != 0 && c < 0x80) ? 1 : (c < 0x800) ? 2 : 3;
    }
    return length;
}

int
Utf8SequenceLength(const unsigned char *p, std::size_t avail)
{
    unsigned char c = p[0];
    int length;
    unsigned char low = 0x80, high = 0xBF;	/* range of the second byte */
    if (c < 0x80) {
	return 1;
    } else if (c == 0xC0) {
	length = 2;
	high = 0x80;
    } else if (c >= 0xC2 && c <= 0xDF) {
	length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
	length = 3;
	if (c == 0xE0) {
	    low = 0xA0;
	}
    } else if (c >= 0xF0 && c <= 0xF4) {
	length = 4;
	if (c == 0xF0) {
	    low = 0x90;
	} else if (c == 0xF4) {
	    high = 0x8F;
	}
    } else {
	return -1;
    }
    for (int k = 1; k < length; k++) {
	if (static_cast<std::size_t>(k) >= avail) {
	    return 0;
	}
	unsigned char b = p[k];
	if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) {
	    return -k;
	}
    }
    return length;
}

bool
IsModifiedUtf8(const unsigned char *p, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
	if (i + 8 <= length) {
	    std::uint64_t v;
	    std::memcpy(&v, p + i, sizeof(v));
	    if (AllAsciiNonZero(v)) {
		i += 8;
		continue;
	    }
	}
	unsigned char c = p[i];
	if (c >= 0x01 && c < 0x80) {
	    i++;
	    continue;
	}
	int len = (c == 0) ? -1 : Utf8SequenceLength(p + i, length - i);
	if (len < 2 || len > 3) {
	    return false;
	}
	i += static_cast<std::size_t>(len);
    }
    return true;
}

std::size_t
DecodeUtf8(const unsigned char *p, std::size_t length, Utf16Unit *out)
{
    std::size_t consumed;
    return DecodeRun(p, length, out, true, &consumed);
}

std::size_t
DecodeUtf8Piece(Utf8Carry *carry, const unsigned char *p, std::size_t length,
	Utf16Unit *out)
{
    std::size_t n = 0, start = 0;
    if (carry->length > 0) {
	/*
	 * The carried bytes and enough of the piece to end any sequence
	 * that starts among them: decode until every carried byte is used.
	 */
	const std::size_t k = static_cast<std::size_t>(carry->length);
	unsigned char joint[3 + 4];
	std::size_t extra = length < 4 ? length : 4;
	std::memcpy(joint, carry->bytes, k);
	std::memcpy(joint + k, p, extra);
	std::size_t jointLength = k + extra;
	std::size_t i = 0;
	while (i < k) {
	    int len = Utf8SequenceLength(joint + i, jointLength - i);
	    if (len == 0) {
		/* Still cut: the whole (short) piece joins the carry. */
		carry->length = static_cast<int>(jointLength - i);
		std::memmove(carry->bytes, joint + i, jointLength - i);
		return n;
	    } else if (len < 0) {
		out[n++] = REPLACEMENT_UNIT;
		i += static_cast<std::size_t>(-len);
	    } else {
		n += DecodeSequence(joint + i, len, out + n);
		i += static_cast<std::size_t>(len);
	    }
	}
	start = i - k;
	carry->length = 0;
    }
    std::size_t consumed;
    n += DecodeRun(p + start, length - start, out + n, false, &consumed);
    std::size_t tail = length - start - consumed;
    std::memcpy(carry->bytes, p + start + consumed, tail);
    carry->length = static_cast<int>(tail);
    return n;
}

std::size_t
FlushUtf8Carry(Utf8Carry *carry, Utf16Unit *out)
{
    if (carry->length == 0) {
	return 0;
    }
    carry->length = 0;
    out[0] = REPLACEMENT_UNIT;
    return 1;
}

std::size_t
WidenBytes(const unsigned char *p, std::size_t length, Utf16Unit *out)
{
    for (std::size_t i = 0; i < length; i++) {
	out[i] = p[i];
    }
    return length;
}

} // namespace bridge
