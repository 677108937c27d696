/*
 * text_codec.h --
 *
 *	The library's one UTF-8 codec: pure functions, no JNI, between Java's
 *	UTF-16 units and the bytes Tcl keeps. java_text.h builds the Java
 *	strings and string bytes of the bridges on it.
 *
 *	Tcl's strings are, like JNI's modified UTF-8, UTF-8 with U+0000 written
 *	as C0 80 and each half of a surrogate pair as three bytes of its own.
 *	Tcl also hands out standard UTF-8 (a channel with -encoding utf-8
 *	writes a zero byte for U+0000 and four bytes for a character outside
 *	the BMP) and, now and then, bytes that are no UTF-8 at all (a raw
 *	byte string, a cut piece). Decoding takes all of these by one rule:
 *
 *	    Well formed are ASCII, a zero byte (U+0000), C0 80 (U+0000), the
 *	    shortest two-, three- and four-byte forms of UTF-8 up to U+10FFFF,
 *	    and three-byte surrogates (D800 to DFFF, as Tcl writes a lone
 *	    half). A four-byte character becomes a surrogate pair. Each
 *	    maximal ill-formed subpart (a byte that starts no well-formed
 *	    sequence, or the longest start of one that is cut short) becomes
 *	    one U+FFFD, and decoding goes on right after it (the substitution
 *	    of maximal subparts that Unicode recommends).
 *
 *	Modified UTF-8 (what NewStringUTF takes as it stands) is the
 *	well-formed bytes less the zero byte and the four-byte forms.
 */

#ifndef BRIDGE_SUPPORT_TEXT_CODEC_H
#define BRIDGE_SUPPORT_TEXT_CODEC_H

#include <cstddef>
#include <cstdint>

namespace bridge {

/* One UTF-16 code unit (the same type as JNI's jchar). */
typedef std::uint16_t Utf16Unit;

/* The unit that stands for an ill-formed subpart. */
const Utf16Unit REPLACEMENT_UNIT = 0xFFFD;

/*
 * Encodes n UTF-16 units as modified UTF-8 at out, which has room for 3n
 * bytes, as the JVM does: U+0000 as C0 80, every other unit (each half of a
 * surrogate pair too) as one to three bytes. Returns the bytes written; no
 * terminating zero is added.
 */
std::size_t EncodeModifiedUtf8(const Utf16Unit *in, std::size_t n, char *out);

/* The number of bytes EncodeModifiedUtf8 writes for the n units. */
std::size_t ModifiedUtf8Length(const Utf16Unit *in, std::size_t n);

/*
 * Looks at the sequence that starts at p, of which avail (at least 1)
 * bytes are at hand. Returns its length, 1 to 4, when it is well formed
 * and complete; 0 when the bytes at hand are a well-formed start of a
 * longer sequence; -k when it is ill formed, k (1 to 3) being the length
 * of its maximal ill-formed subpart.
 */
int Utf8SequenceLength(const unsigned char *p, std::size_t avail);

/*
 * True when the length bytes are modified UTF-8 throughout: well formed,
 * with no zero byte and no four-byte sequence.
 */
bool IsModifiedUtf8(const unsigned char *p, std::size_t length);

/*
 * Decodes a whole text of length bytes into UTF-16 at out, which has room
 * for length units, by the rule above (a sequence cut short at the end is
 * one U+FFFD). Returns the units written.
 */
std::size_t DecodeUtf8(const unsigned char *p, std::size_t length,
	Utf16Unit *out);

/*
 * Utf8Carry --
 *
 *	The start of a character that a piece of a longer text ended in the
 *	middle of, kept for the next piece. Zero-initialised it holds nothing.
 */

struct Utf8Carry {
    unsigned char bytes[3];	/* the character's first bytes */
    int length;			/* how many, 0 to 3 */
};

/*
 * Decodes one piece of a longer text, after what carry holds from the piece
 * before, into UTF-16 at out, which has room for carry->length + length
 * units. The start of a character that the piece ends in the middle of goes
 * into carry instead. Decoding a text piece by piece gives the units that
 * DecodeUtf8 gives for it whole, once FlushUtf8Carry has ended it. Returns
 * the units written.
 */
std::size_t DecodeUtf8Piece(Utf8Carry *carry, const unsigned char *p,
	std::size_t length, Utf16Unit *out);

/*
 * Ends a text decoded piece by piece: a character left incomplete in carry
 * becomes one U+FFFD at out, and carry is emptied. Returns the units
 * written, 0 or 1.
 */
std::size_t FlushUtf8Carry(Utf8Carry *carry, Utf16Unit *out);

/*
 * Widens bytes that are no UTF-8 text one unit per byte (U+0000 to U+00FF),
 * so that each byte can be had back. Returns length.
 */
std::size_t WidenBytes(const unsigned char *p, std::size_t length,
	Utf16Unit *out);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_TEXT_CODEC_H */
