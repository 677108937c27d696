/*
 * java_text.h --
 *
 *	Text across the JNI boundary, on the codec of text_codec.h: the
 *	modified UTF-8 bytes of a Java string (UtfChars), a required string
 *	argument of an entry point (RequiredString), and Java strings made
 *	from the bytes Tcl hands out (NewJavaString).
 */

#ifndef BRIDGE_SUPPORT_JAVA_TEXT_H
#define BRIDGE_SUPPORT_JAVA_TEXT_H

#include <jni.h>

#include <cstddef>

namespace bridge {

/*
 * UtfChars --
 *
 *	Holds the modified UTF-8 bytes of a Java string, zero-terminated, from
 *	construction to destruction: the bytes GetStringUTFChars would give.
 *	They are made without the JVM's own conversion buffer: a short string
 *	is converted by the JVM straight into storage inside this object (no
 *	heap allocation), a long one is read in UTF-16 chunks and encoded here,
 *	which for the ASCII text Tcl scripts mostly are is several times faster
 *	than the JVM's byte-by-byte conversion. A null string, or a long one
 *	whose buffer cannot be allocated (an OutOfMemoryError is then pending),
 *	leaves get() null.
 *
 *	Tcl counts a value's bytes in an int: a string whose bytes would be
 *	more than TEXT_LIMIT is refused before anything is allocated for it,
 *	with an IllegalArgumentException that names it by what ("script",
 *	"value", ...) and gives its length and the limit; get() is null then
 *	too. Only strings of more than TEXT_LIMIT / 3 units are counted first,
 *	so the check costs nothing on the usual lengths.
 */

class UtfChars {
public:
    UtfChars(JNIEnv *env, jstring string, const char *what = "text");
    ~UtfChars();
    UtfChars(const UtfChars &) = delete;
    UtfChars &operator=(const UtfChars &) = delete;

    const char *get() const { return chars_; }
    /* Number of bytes before the terminating zero. */
    std::size_t length() const { return length_; }
    explicit operator bool() const { return chars_ != nullptr; }

    /* Strings of at most this many UTF-16 units are held inline. */
    static const jsize INLINE_UNITS = 256;

    /* The most bytes Tcl takes as one value (its lengths are ints). */
    static const std::size_t TEXT_LIMIT = 2147483647;

protected:
    /* Holds nothing until convert() has run. */
    UtfChars() = default;
    void convert(JNIEnv *env, jstring string, const char *what);

private:
    const char *chars_ = nullptr;
    char *heap_ = nullptr;
    std::size_t length_ = 0;
    char inline_[3 * INLINE_UNITS + 1];
};

/*
 * EntryCheck --
 *
 *	Whether an entry call may go on: true until a check of the call or of
 *	one of its arguments raised a Java exception. Arguments taken after
 *	that are not looked at, so that the first failure is the one Java
 *	sees and no JNI function runs with an exception pending.
 */

class EntryCheck {
public:
    explicit EntryCheck(JNIEnv *env, bool ok = true) : env_(env), ok_(ok) {}

    JNIEnv *env() const { return env_; }
    explicit operator bool() const { return ok_; }
    void fail() { ok_ = false; }

private:
    JNIEnv *env_;
    bool ok_;
};

/*
 * RequiredString --
 *
 *	A string argument that must not be null, as UtfChars: while check is
 *	still good, a null string raises NullPointerException ("<what> must
 *	not be null"), a string Tcl cannot take raises as UtfChars does
 *	(naming it by lengthWhat, what when null); either fails the check.
 *	One line per argument at the call site:
 *
 *	    EntryCall call(env, wrapper);
 *	    RequiredString name(call, jname, "name");
 *	    if (!call) return;
 */

class RequiredString : public UtfChars {
public:
    RequiredString(EntryCheck &check, jstring string, const char *what,
	    const char *lengthWhat = nullptr);
};

/*
 * Returns a new local reference to a Java string holding the text of the
 * zero-terminated bytes, decoded by the rule of text_codec.h, or null with
 * an OutOfMemoryError pending.
 */
jstring NewJavaString(JNIEnv *env, const char *bytes);

/*
 * Same for a counted piece of length bytes, which need not be terminated
 * and may contain zero bytes (each becomes U+0000).
 */
jstring NewJavaString(JNIEnv *env, const char *bytes, std::size_t length);

/*
 * The number of bytes of the string's modified UTF-8 form, counted in 64
 * bits (the JVM's GetStringUTFLength counts in a jint and goes wrong beyond
 * 2^31 - 1).
 */
std::size_t ModifiedUtf8Length(JNIEnv *env, jstring string);

/*
 * Raises the IllegalArgumentException for a text of length bytes that Tcl
 * cannot take: "<what> is N bytes in modified UTF-8, more than Tcl's limit
 * of 2147483647 bytes".
 */
void ThrowTooLong(JNIEnv *env, const char *what, std::size_t length);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JAVA_TEXT_H */
