#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// How the bytes of an INI file are to be read.
enum class IniEncoding {
    Windows1250, // the default
    Utf8,        // a byte-order mark, or non-ASCII bytes that all form valid UTF-8
};

// The Windows private-profile rules over the bytes of one INI file, without any I/O.
// Callers always deal in Windows-1250 bytes, the agent's code page. A Windows-1250 file
// is kept byte for byte as it is; a UTF-8 file (see detectEncoding) stays UTF-8: names
// and values are converted on their way in and out, and lines that are not written stay
// as they are. Only ASCII letters are folded when names are compared.
class IniText
{
public:
    // GetPrivateProfileString reads into a buffer of 2048 bytes: 2047 and the terminator.
    static constexpr qsizetype MaxValueLength = 2047;

    IniText() = default;
    explicit IniText(QByteArray bytes);

    const QByteArray& bytes() const { return m_bytes; }
    IniEncoding encoding() const { return m_encoding; }

    // UTF-8 when the bytes begin with the UTF-8 byte-order mark, or when they hold bytes
    // above 0x7F and all of those form valid UTF-8; Windows-1250 otherwise (a file of
    // ASCII only included).
    static IniEncoding detectEncoding(QByteArrayView bytes);
    // Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
    // nothing above U+10FFFF, no sequence cut off at the end.
    static bool isValidUtf8(QByteArrayView bytes);

    // The value of key in the first section of that name (first key of that name wins),
    // trimmed, with one matching pair of outer quotes removed, in Windows-1250, cut at
    // MaxValueLength. Nothing when the section or the key is missing; a present "Key="
    // gives "". A character of a UTF-8 file that Windows-1250 lacks comes as 0x1A.
    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;

    // Sets key to value (Windows-1250) as WritePrivateProfileString does: leading blanks
    // of value are dropped; an existing key's line is rewritten in place (keeping the
    // file's spelling of the key), a missing key is added at the end of its section, a
    // missing section at the end of the file. Every other byte stays as it was; writing
    // the value that reading the key gives changes nothing (so a UTF-8 line with
    // characters Windows-1250 lacks survives a read and a write back). Returns whether
    // the bytes changed.
    //
    // Names and value go in the file's encoding, and no write changes how the file's
    // other lines read. A UTF-8 file gets UTF-8. A Windows-1250 file stays Windows-1250:
    // where the rewritten line held the only bytes that kept the file from reading as
    // UTF-8, a comment line that can never read as UTF-8 goes in above the written line.
    // A file of ASCII only gets Windows-1250, unless those bytes would make the file
    // read as UTF-8: then UTF-8, so that the text reads back as it was written.
    bool setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);

    // Convenience for one-shot use: the new bytes of a file after one write.
    static QByteArray withValue(const QByteArray& bytes, QByteArrayView section, QByteArrayView key,
                                QByteArrayView value);

    // Both names equal when ASCII letters are folded; bytes 0x80-0xFF compare exactly.
    static bool namesEqual(QByteArrayView a, QByteArrayView b);
    // Blanks and tabs removed at both ends.
    static QByteArrayView trimmed(QByteArrayView text);

private:
    // withNote: the Windows-1250 comment line goes in above the written line.
    bool setValueAs(IniEncoding encoding, QByteArrayView section, QByteArrayView key,
                    QByteArrayView value, bool withNote);
    // Where the lines begin: after a byte-order mark.
    qsizetype bodyStart() const;

    QByteArray m_bytes;
    IniEncoding m_encoding = IniEncoding::Windows1250;
};
