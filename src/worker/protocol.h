/*
 * protocol.h --
 *
 *	The frames the sandbox's worker and its host exchange, and the code
 *	that reads and writes them. This comment is the description of the
 *	wire format; docs/architecture.md repeats it for the host's side.
 *
 *	The worker reads the host's frames on the descriptor that was its
 *	standard input and writes its own on the one that was its standard
 *	output; its standard error is free text (Tcl's panic message, a line
 *	saying why it did not start), which the host keeps the end of for the
 *	report of a death.
 *
 *	A frame is "u32 length" (big-endian, the bytes that follow it), "u8
 *	type" and the payload. Integers are big-endian; "str" is "u32 n" and n
 *	bytes of standard UTF-8 (a zero byte is U+0000, a character outside
 *	the BMP four bytes; the worker converts to and from Tcl's own form).
 *	A frame longer than 64 MB, an unknown type or a payload that does not
 *	match its type is a protocol error: the worker says so on standard
 *	error and exits with status 3.
 *
 *	Host to worker:
 *	  1 EVAL    str script, i64 commandLimit, i32 resultLimit,
 *		    i64 outputLimit (each -1 for none). Evaluates the script at
 *		    the sandbox's global level; the worker answers RESULT, after
 *		    any CALL and OUTPUT frames of the evaluation. One at a time.
 *	  2 ANSWER  u8 ok (1 ok, 0 error), str result (the error message when
 *		    0), str errorCode (a Tcl list; empty for none). The answer
 *		    to the CALL the worker sent last.
 *	  3 CANCEL  (nothing). Cancels the evaluation of the last EVAL,
 *		    unwinding it (a script cannot catch that; the RESULT says
 *		    stop 1), whether it runs or has not begun; ignored once its
 *		    RESULT is sent. The worker reads it while the script runs
 *		    (from 200 us into the evaluation on: what comes earlier is
 *		    read at once too, or, in a script shorter than that, after
 *		    it and too late to matter), also while a CALL waits for
 *		    its answer (the cancel strikes once the answer is in).
 *	  4 GRANT   str name. Makes the command name in the sandbox, which
 *		    calls the host (CALL) with the words it is given.
 *	  5 ZONE    str zone. The time zone of the sandbox's clock, as Tcl's
 *		    clock names one (":Europe/Paris", "+0100", ":UTC").
 *	  6 CHANNEL u8 stream (1 stdout, 2 stderr). Gives the sandbox that
 *		    standard channel; what a script writes there comes as OUTPUT
 *		    frames. Without it the sandbox has no such channel.
 *	Frames 4 to 6 come between evaluations only.
 *
 *	Worker to host:
 *	  64 READY  u32 version (PROTOCOL_VERSION), u8 wallsComplete (0 when
 *		    weaker walls were accepted), str tclPatchLevel. Sent once,
 *		    when the walls are up; nothing of a script runs before it.
 *	  65 RESULT u8 stop, i32 code, str result, u32 n, n x (str key,
 *		    str value): Tcl's return options of the evaluation in
 *		    Tcl's order (-errorinfo, -errorcode, -errorline and
 *		    -errorstack of an error included). stop: 0 none, 1
 *		    cancelled, 2 the command limit, 3 the result limit, 4 the
 *		    output limit; when not 0, code is 1 and the result and
 *		    options say what stopped it (-errorcode TCL CANCEL
 *		    IUNWIND, TCL LIMIT COMMANDS, KORVAL LIMIT RESULT, KORVAL
 *		    LIMIT OUTPUT).
 *	  66 CALL   u32 n, n x str word: a granted command called by the
 *		    script, words[0] its name as granted. The host answers
 *		    ANSWER.
 *	  67 OUTPUT u8 stream (1 stdout, 2 stderr), str text: whole
 *		    characters the script wrote there, as it wrote them.
 *	  68 PANIC  str message: Tcl panicked; the worker aborts after it.
 *	The worker sends no frame longer than 64 MB: a RESULT that would be
 *	is stop 3 instead, a CALL a Tcl error in the sandbox (KORVAL LIMIT
 *	CALL), and OUTPUT comes in pieces of about 64 KB. A CALL has at most
 *	MAX_CALL_WORDS words (a Tcl error likewise): each word costs the host
 *	an object of its own, some 50 bytes besides its text, so that a
 *	frame of many short words would cost it far more than its length.
 *
 *	The host ends the worker by closing its end of the worker's standard
 *	input: the worker exits with status 0 at once, also during an
 *	evaluation.
 */

#ifndef BRIDGE_WORKER_PROTOCOL_H
#define BRIDGE_WORKER_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace worker {

const std::uint32_t PROTOCOL_VERSION = 1;

/* The longest frame, its type byte and payload. */
const std::uint32_t MAX_FRAME = 64u << 20;

/* The most words a CALL carries, the command's name among them. */
const int MAX_CALL_WORDS = 1 << 20;

/* The exit status of a worker that met a protocol error. */
const int PROTOCOL_ERROR_STATUS = 3;

enum FrameType : std::uint8_t {
    FRAME_EVAL = 1,
    FRAME_ANSWER = 2,
    FRAME_CANCEL = 3,
    FRAME_GRANT = 4,
    FRAME_ZONE = 5,
    FRAME_CHANNEL = 6,
    FRAME_READY = 64,
    FRAME_RESULT = 65,
    FRAME_CALL = 66,
    FRAME_OUTPUT = 67,
    FRAME_PANIC = 68
};

/* Why an evaluation stopped before its end (RESULT's stop). */
enum Stop : std::uint8_t {
    STOP_NONE = 0,
    STOP_CANCELLED = 1,
    STOP_COMMANDS = 2,
    STOP_RESULT = 3,
    STOP_OUTPUT = 4
};

/* The standard channels a sandbox may be given (CHANNEL, OUTPUT). */
enum Stream : std::uint8_t {
    STREAM_STDOUT = 1,
    STREAM_STDERR = 2
};

/*
 * Frame --
 *
 *	One frame as read: its type and payload bytes.
 */

struct Frame {
    std::uint8_t type = 0;
    std::string payload;
};

/*
 * Bytes --
 *
 *	A str field's bytes, UTF-8 as sent, inside the payload they were read
 *	from (valid while it is).
 */

struct Bytes {
    const char *data = "";
    std::size_t size = 0;
};

/*
 * PayloadReader --
 *
 *	Takes the fields of a payload in order. A field that the payload does
 *	not hold sets the reader's failure and reads as zero or empty; ok()
 *	says whether every field was there (and, with atEnd(), nothing else).
 */

class PayloadReader {
public:
    explicit PayloadReader(const std::string &payload)
	: data_(payload.data()), size_(payload.size()) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64();
    Bytes str();
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && at_ == size_; }

private:
    bool take(std::size_t n);
    const char *data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

/*
 * PayloadWriter --
 *
 *	Builds a frame: the length is filled in by bytes().
 */

class PayloadWriter {
public:
    explicit PayloadWriter(FrameType type);
    PayloadWriter &u8(std::uint8_t value);
    PayloadWriter &u32(std::uint32_t value);
    PayloadWriter &i32(std::int32_t value) {
	return u32(static_cast<std::uint32_t>(value));
    }
    PayloadWriter &i64(std::int64_t value);
    /* A str field of UTF-8 bytes. */
    PayloadWriter &str(const char *bytes, std::size_t length);
    PayloadWriter &str(const std::string &bytes) {
	return str(bytes.data(), bytes.size());
    }
    /* The whole frame, length first. */
    const std::string &bytes();
    /*
     * Whether the frame would be longer than MAX_FRAME, which the host
     * refuses: a str field that would make it so is left out (the frame is
     * then only good for this answer).
     */
    bool tooLong() const { return tooLong_; }

private:
    std::string frame_;
    bool tooLong_ = false;
};

/*
 * Reads one frame from fd. Returns 1 with the frame, 0 at the end of the
 * stream before a frame began, -1 on a protocol error or a failed read,
 * with a message in *error.
 */
int ReadFrame(int fd, Frame *frame, std::string *error);

/*
 * Writes the bytes to fd whole. Returns false when the descriptor failed
 * (the host is gone).
 */
bool WriteAll(int fd, const char *bytes, std::size_t length);

} // namespace worker

#endif /* BRIDGE_WORKER_PROTOCOL_H */
