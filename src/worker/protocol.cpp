/*
 * protocol.cpp --
 *
 *	Reading and writing the frames of the worker's protocol (see
 *	protocol.h).
 */

#include "worker/protocol.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace worker {

// Checks that n more bytes are there but does not advance at_; the caller does that as it reads. A
// failure sticks: every later take fails too, even for 0 bytes, so a caller can read all its
// fields and check ok() or atEnd() once.
bool
PayloadReader::take(std::size_t n)
{
    // at_ never exceeds size_, so the subtraction cannot wrap, while at_ + n could for a huge n.
    if (!ok_ || size_ - at_ < n) {
	ok_ = false;
	return false;
    }
    return true;
}

std::uint8_t
PayloadReader::u8()
{
    if (!take(1)) {
	return 0;
    }
    return static_cast<unsigned char>(data_[at_++]);
}

std::uint32_t
PayloadReader::u32()
{
    if (!take(4)) {
	return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
	value = (value << 8) | static_cast<unsigned char>(data_[at_++]);
    }
    return value;
}

std::int64_t
PayloadReader::i64()
{
    // Two statements, because the order of two u32() calls within one expression is not fixed and
    // the high half comes first.
    std::uint64_t high = u32();
    std::uint64_t low = u32();
    return static_cast<std::int64_t>((high << 32) | low);
}

Bytes
PayloadReader::str()
{
    std::uint32_t n = u32();
    Bytes value;
    // When the length itself could not be read, n is 0 and this still fails, since ok_ is already
    // false.
    if (!take(n)) {
	return value;
    }
    value.data = data_ + at_;
    value.size = n;
    at_ += n;
    return value;
}

PayloadWriter::PayloadWriter(FrameType type)
{
    // Holds the place of the length, which bytes() overwrites.
    frame_.assign(4, '\0');
    frame_.push_back(static_cast<char>(type));
}

PayloadWriter &
PayloadWriter::u8(std::uint8_t value)
{
    frame_.push_back(static_cast<char>(value));
    return *this;
}

PayloadWriter &
PayloadWriter::u32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
	frame_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
}

PayloadWriter &
PayloadWriter::i64(std::int64_t value)
{
    std::uint64_t bits = static_cast<std::uint64_t>(value);
    u32(static_cast<std::uint32_t>(bits >> 32));
    return u32(static_cast<std::uint32_t>(bits));
}

PayloadWriter &
PayloadWriter::str(const char *bytes, std::size_t length)
{
    /* The frame's length counts what follows it: frame_ less 4, then 4 + length. */
    if (tooLong_ || length > MAX_FRAME || frame_.size() + length > MAX_FRAME) {
	// Stays set, so later str fields are dropped too, even short ones.
	tooLong_ = true;
	return *this;
    }
    u32(static_cast<std::uint32_t>(length));
    frame_.append(bytes, length);
    return *this;
}

const std::string &
PayloadWriter::bytes()
{
    // The length leaves out its own four bytes: a frame with no payload has size 5 and length 1.
    // Calling this again is harmless, as it recomputes the same four bytes.
    std::uint32_t length = static_cast<std::uint32_t>(frame_.size() - 4);
    for (int i = 0; i < 4; i++) {
	frame_[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    }
    return frame_;
}

namespace {

/*
 * Reads exactly n bytes. Returns n, or fewer at the end of the stream, or
 * -1 when the read failed.
 */

long
ReadFully(int fd, char *into, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
	ssize_t r = read(fd, into + got, n - got);
	if (r < 0 && errno == EINTR) {
	    continue;
	}
	if (r < 0) {
	    return -1;
	}
	if (r == 0) {
	    break;
	}
	got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

} // namespace

/*
 * ReadFrame --
 *
 *	See protocol.h.
 */

int
ReadFrame(int fd, Frame *frame, std::string *error)
{
    unsigned char head[4];
    long got = ReadFully(fd, reinterpret_cast<char *>(head), 4);
    if (got == 0) {
	return 0;
    }
    if (got != 4) {
	*error = got < 0 ? std::string("reading the host's frames failed: ")
		+ std::strerror(errno) : "the host's stream ended inside a frame";
	return -1;
    }
    std::uint32_t length = (std::uint32_t(head[0]) << 24)
	    | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8)
	    | head[3];
    // Checked before the resize below, so a bad length never sizes the buffer; 0 would leave no
    // room for the type byte.
    if (length == 0 || length > MAX_FRAME) {
	*error = "a frame of " + std::to_string(length)
		+ " bytes (1 to 64 MB are allowed)";
	return -1;
    }
    char type;
    if (ReadFully(fd, &type, 1) != 1) {
	*error = "the host's stream ended inside a frame";
	return -1;
    }
    frame->type = static_cast<std::uint8_t>(type);
    frame->payload.resize(length - 1);
    if (length > 1 && ReadFully(fd, &frame->payload[0], length - 1)
	    != static_cast<long>(length - 1)) {
	*error = "the host's stream ended inside a frame";
	return -1;
    }
    return 1;
}

/*
 * WriteAll --
 *
 *	See protocol.h.
 */

bool
WriteAll(int fd, const char *bytes, std::size_t length)
{
    // write may accept only part of the bytes, so the loop goes on from where it stopped.
    while (length > 0) {
	ssize_t w = write(fd, bytes, length);
	if (w < 0 && errno == EINTR) {
	    continue;
	}
	// A write of 0 counts as failure too; retrying it could loop forever.
	if (w <= 0) {
	    return false;
	}
	bytes += w;
	length -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace worker
