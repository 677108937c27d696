/*
 * The UTF-8 codec: encoding Java's units as modified UTF-8, the one rule for
 * decoding Tcl's bytes, the check for bytes the JVM takes as they stand, and
 * a character cut between pieces.
 */

#include "support/text_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bridge::Utf16Unit;
typedef std::vector<Utf16Unit> Units;

const Utf16Unit R = bridge::REPLACEMENT_UNIT;

Units
Decode(const std::string &bytes)
{
    // No byte gives more than one unit: four bytes make a pair at most, and an ill-formed byte
    // makes one replacement. The extra unit keeps data() pointing at real storage when bytes is
    // empty.
    Units out(bytes.size() + 1);
    std::size_t n = bridge::DecodeUtf8(
	    reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
	    out.data());
    out.resize(n);
    return out;
}

/* Decodes bytes in pieces cut at the given offsets, then flushes. */
Units
DecodeInPieces(const std::string &bytes, const std::vector<std::size_t> &cuts)
{
    // The carry starts zeroed and lives across all the pieces, since it holds the bytes of a
    // character whose end has not come yet.
    bridge::Utf8Carry carry = {};
    Units all;
    std::size_t from = 0;
    // The cuts must ascend and stay within the text, or end - from below would wrap around. Two
    // equal cuts make an empty piece.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
	// Bytes carried over from earlier pieces may come out along with this one, so they count
	// towards the room needed.
	Units out(static_cast<std::size_t>(carry.length) + (end - from) + 1);
	std::size_t n = bridge::DecodeUtf8Piece(&carry,
		reinterpret_cast<const unsigned char *>(bytes.data()) + from,
		end - from, out.data());
	all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(n));
	from = end;
    }
    Utf16Unit last;
    // A character still unfinished when the text ends comes out here as one unit: for "ab\xE6\x97"
    // the two carried bytes give a single U+FFFD.
    if (bridge::FlushUtf8Carry(&carry, &last) == 1) {
	all.push_back(last);
    }
    EXPECT_EQ(0, carry.length);
    return all;
}

std::string
Encode(const Units &units)
{
    // Three bytes per unit is the most that modified UTF-8 takes: units from 0x800 up need three,
    // and a surrogate pair is two units of three bytes each. The string is then cut to the length
    // written, which ModifiedUtf8Length must predict exactly.
    std::string out(3 * units.size(), '\0');
    out.resize(bridge::EncodeModifiedUtf8(units.data(), units.size(), &out[0]));
    EXPECT_EQ(out.size(), bridge::ModifiedUtf8Length(units.data(), units.size()));
    return out;
}

bool
IsModified(const std::string &bytes)
{
    return bridge::IsModifiedUtf8(
	    reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// One row of the table that the decoding, checking and piecewise tests share, so that a new row is
// tried in all three.
struct DecodeCase {
    const char *name;
    std::string bytes;
    Units units;
    bool modified;		/* NewStringUTF takes the bytes as they are */
};

const std::vector<DecodeCase> &
DecodeCases()
{
    // Ill-formed rows turn on how far a sequence could still have been valid: E6 97 is a proper
    // start, so both bytes become one U+FFFD, while 80 can never follow E0, so E0 80 AF becomes
    // three. Literals are split, as in "a\x80" "b", because a hex escape would take the b as
    // another digit.
    static const std::vector<DecodeCase> cases = {
	{"empty", "", {}, true},
	{"ascii", "abc", {'a', 'b', 'c'}, true},
	{"long ascii", std::string(19, 'x'), Units(19, 'x'), true},
	{"zero byte", std::string("a\0b", 3), {'a', 0, 'b'}, false},
	{"C0 80 is U+0000", "a\xC0\x80" "b", {'a', 0, 'b'}, true},
	{"two bytes", "\xC3\xA9", {0xE9}, true},
	{"three bytes", "\xE2\x82\xAC", {0x20AC}, true},
	{"lone surrogate as Tcl writes it", "\xED\xA0\x80", {0xD800}, true},
	{"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80",
		{0xD83D, 0xDE00}, true},
	{"four bytes become a pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, false},
	{"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, false},
	/* Ill formed: each maximal subpart is one U+FFFD. */
	{"overlong C1 BF", "\xC1\xBF", {R, R}, false},
	{"overlong C0 other than 80", "\xC0\xAF", {R, R}, false},
	{"overlong three bytes", "\xE0\x80\xAF", {R, R, R}, false},
	{"overlong four bytes", "\xF0\x8F\xBF\xBF", {R, R, R, R}, false},
	{"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}, false},
	{"lead F5", "\xF5\x80\x80\x80", {R, R, R, R}, false},
	{"stray continuation", "a\x80" "b", {'a', R, 'b'}, false},
	{"byte FF", "\xFF", {R}, false},
	{"three-byte start cut by ascii", "\xE6\x97" "A", {R, 'A'}, false},
	{"four-byte start cut by a lead", "\xF0\x9F\x98\xC3\xA9", {R, 0xE9}, false},
	{"start cut at the end", "ab\xE6\x97", {'a', 'b', R}, false},
	{"lead alone at the end", "\xC3", {R}, false},
    };
    return cases;
}

TEST(DecodeUtf8, TakesWellFormedBytesAndReplacesEachIllFormedSubpart)
{
    for (const DecodeCase &c : DecodeCases()) {
	EXPECT_EQ(c.units, Decode(c.bytes)) << c.name;
    }
}

// Being well formed is not enough: a plain zero byte and a four-byte sequence decode properly but
// are refused, since modified UTF-8 writes them as C0 80 and as two three-byte surrogates.
TEST(IsModifiedUtf8, AcceptsExactlyWhatTheJvmTakesUnchanged)
{
    for (const DecodeCase &c : DecodeCases()) {
	EXPECT_EQ(c.modified, IsModified(c.bytes)) << c.name;
    }
    /* A zero byte or an ill-formed byte after a run of eight ASCII bytes. */
    EXPECT_FALSE(IsModified(std::string("abcdefgh\0", 9)));
    // Sixteen ASCII bytes come first, so the bad lead byte is met only after two full runs of
    // eight.
    EXPECT_FALSE(IsModified("abcdefghijklmnop\xC1\xBF"));
    EXPECT_TRUE(IsModified("abcdefgh\xC3\xA9" "ijklmnop"));
}

TEST(DecodeUtf8Piece, GivesTheWholeTextsUnitsWhereverThePiecesAreCut)
{
    /* Every cut, one and two at a time, of each case and of a mixed text. */
    std::vector<DecodeCase> cases = DecodeCases();
    // The empty units and the flag of this row are not read: the expected result below comes from
    // decoding the whole text at once.
    cases.push_back({"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC1z"
	    "\xE6\x97" "b\xED\xA0\x80", {}, false});
    for (const DecodeCase &c : cases) {
	Units whole = Decode(c.bytes);
	for (std::size_t i = 0; i <= c.bytes.size(); i++) {
	    EXPECT_EQ(whole, DecodeInPieces(c.bytes, {i})) << c.name << " at " << i;
	    // Starting at i rather than i + 1 also tries an empty piece in the middle, which must
	    // neither lose nor flush the carried bytes.
	    for (std::size_t j = i; j <= c.bytes.size(); j++) {
		EXPECT_EQ(whole, DecodeInPieces(c.bytes, {i, j}))
			<< c.name << " at " << i << " and " << j;
	    }
	}
    }
}

TEST(DecodeUtf8Piece, KeepsACutCharacterUntilItsLastByteComes)
{
    /* The euro sign a byte at a time: nothing until the third byte. */
    bridge::Utf8Carry carry = {};
    Utf16Unit out[8];
    const unsigned char euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_EQ(0u, bridge::DecodeUtf8Piece(&carry, euro, 1, out));
    EXPECT_EQ(0u, bridge::DecodeUtf8Piece(&carry, euro + 1, 1, out));
    EXPECT_EQ(2, carry.length);
    ASSERT_EQ(1u, bridge::DecodeUtf8Piece(&carry, euro + 2, 1, out));
    EXPECT_EQ(0x20AC, out[0]);
    EXPECT_EQ(0, carry.length);
    // The finished character has left the carry empty, so flushing adds no replacement.
    EXPECT_EQ(0u, bridge::FlushUtf8Carry(&carry, out));
}

TEST(EncodeModifiedUtf8, WritesWhatTheJvmWrites)
{
    // The units 0x80, 0x7FF, 0x800 and 0xFFFF are the edges of the two- and three-byte forms. The
    // run of 37 is 16 + 16 + 4 + 1, so each run length and the single unit left over are used.
    struct Case {
	const char *name;
	Units units;
	std::string bytes;
    } cases[] = {
	{"ascii", {'T', 'c', 'l'}, "Tcl"},
	{"U+0000", {'a', 0, 'b'}, "a\xC0\x80" "b"},
	{"two and three bytes", {0x80, 0x7FF, 0x800, 0xFFFF},
		"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
	{"pair as two sequences", {0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
	/* Past the 16- and 4-unit ASCII runs, the odd unit in each. */
	{"long runs", Units(37, 'q'), std::string(37, 'q')},
	{"zero inside a run", [] { Units u(20, 'x'); u[17] = 0; return u; }(),
		std::string(17, 'x') + "\xC0\x80" + "xx"},
	{"non-ascii inside a run", [] { Units u(20, 'x'); u[5] = 0xE9; return u; }(),
		std::string(5, 'x') + "\xC3\xA9" + std::string(14, 'x')},
    };
    for (const Case &c : cases) {
	std::string bytes = Encode(c.units);
	EXPECT_EQ(c.bytes, bytes) << c.name;
	EXPECT_TRUE(IsModified(bytes)) << c.name;
	// Decoding must give back the same units, surrogates included, so the two directions are
	// checked against each other as well as against the table.
	EXPECT_EQ(c.units, Decode(bytes)) << c.name;
    }
}

TEST(WidenBytes, GivesOneUnitPerByte)
{
    // Nothing is decoded here: C0 stays 0xC0 instead of starting a sequence. The bytes from 0x80
    // up would show a sign extension, which would turn 0x80 into 0xFF80.
    const unsigned char bytes[] = {0x00, 0x7F, 0x80, 0xC0, 0xFF};
    Utf16Unit out[5];
    ASSERT_EQ(5u, bridge::WidenBytes(bytes, 5, out));
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ((Units{0x00, 0x7F, 0x80, 0xC0, 0xFF}), Units(out, out + 5));
}

} // namespace
