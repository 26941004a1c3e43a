#include "core/initext.h"

#include "core/windows1250.h"

#include <vector>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// One line of the file: [begin, end) is its text, [end, next) its line ending (empty for
// a last line without one).
struct Line
{
    enum Kind { Other, Header, Key };
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
    Kind kind = Other;
    QByteArrayView name;  // section name (Header) or key name (Key), trimmed
    QByteArrayView value; // trimmed raw value (Key), quotes not yet removed
};

const QByteArray Utf8Bom("\xEF\xBB\xBF");

// A comment line in Windows-1250 that can never be read as UTF-8 ("ó" is F3, which UTF-8
// only allows before a continuation byte, and "d" is none): it keeps a Windows-1250 file
// from being read as UTF-8 once a write has removed the only bytes that did so.
const QByteArray Windows1250Note("; K\xF3"
                                 "dov\xE1n\xED souboru: Windows-1250");

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (uint8_t(c) >= 0x80)
            return false;
    }
    return true;
}

// The lines of bytes from start (after a byte-order mark) on.
std::vector<Line> splitLines(const QByteArray& bytes, qsizetype start)
{
    std::vector<Line> lines;
    const qsizetype size = bytes.size();
    qsizetype pos = start;
    while (pos < size) {
        Line line;
        line.begin = pos;
        qsizetype end = pos;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        line.end = end;
        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            line.next = end + 2;
        else
            line.next = end < size ? end + 1 : end;

        const QByteArrayView text =
            IniText::trimmed(QByteArrayView(bytes).sliced(line.begin, line.end - line.begin));
        const qsizetype close = text.indexOf(']');
        if (text.startsWith('[') && close > 0) {
            // Text after the closing bracket is ignored.
            line.kind = Line::Header;
            line.name = IniText::trimmed(text.sliced(1, close - 1));
        } else if (const qsizetype eq = text.indexOf('='); eq >= 0) {
            line.kind = Line::Key;
            line.name = IniText::trimmed(text.first(eq));
            line.value = IniText::trimmed(text.sliced(eq + 1));
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

QByteArrayView unquoted(QByteArrayView value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

// Index of the header of the first section of that name, or -1.
qsizetype findSection(const std::vector<Line>& lines, QByteArrayView section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Line::Header && IniText::namesEqual(lines[i].name, section))
            return qsizetype(i);
    }
    return -1;
}

// Index one past the last line of the section whose header is at index header.
qsizetype sectionEnd(const std::vector<Line>& lines, qsizetype header)
{
    qsizetype i = header + 1;
    while (i < qsizetype(lines.size()) && lines[size_t(i)].kind != Line::Header)
        ++i;
    return i;
}

// Index of the first key of that name in the section at header, or -1.
qsizetype findKey(const std::vector<Line>& lines, qsizetype header, QByteArrayView key)
{
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line& line = lines[size_t(i)];
        if (line.kind == Line::Key && IniText::namesEqual(line.name, key))
            return i;
    }
    return -1;
}

// The line ending of the file: its first one; CRLF, as Windows writes it, when it has none.
QByteArray lineEnding(const QByteArray& bytes, const std::vector<Line>& lines)
{
    for (const Line& line : lines) {
        if (line.next > line.end)
            return bytes.mid(line.end, line.next - line.end);
    }
    return QByteArrayLiteral("\r\n");
}

// A name or a value of the caller (Windows-1250) in the file's encoding, and back.
QByteArray toFile(IniEncoding encoding, QByteArrayView text)
{
    if (encoding == IniEncoding::Utf8)
        return fromWindows1250(text).toUtf8();
    return text.toByteArray();
}

QByteArray fromFile(IniEncoding encoding, QByteArrayView text)
{
    if (encoding == IniEncoding::Utf8)
        return toWindows1250(QString::fromUtf8(text));
    return text.toByteArray();
}

QByteArray keyLine(QByteArrayView key, QByteArrayView value)
{
    QByteArray text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key).append('=').append(value);
    return text;
}

} // namespace

IniText::IniText(QByteArray bytes) : m_bytes(std::move(bytes)), m_encoding(detectEncoding(m_bytes))
{
}

bool IniText::isValidUtf8(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const uint8_t lead = uint8_t(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence and the first bits of the code.
        struct Form
        {
            uint8_t first, last; // range of the lead byte
            int more;            // continuation bytes that follow
            uint8_t bits;        // mask of the code's bits in the lead byte
            uint32_t least;      // the smallest code that needs this length
        };
        static constexpr Form Forms[] = {{0xC2, 0xDF, 1, 0x1F, 0x80},
                                         {0xE0, 0xEF, 2, 0x0F, 0x800},
                                         {0xF0, 0xF4, 3, 0x07, 0x10000}};
        const Form* form = nullptr;
        for (const Form& f : Forms)
            if (lead >= f.first && lead <= f.last)
                form = &f;
        if (!form)
            return false; // a continuation byte without a lead, C0, C1, F5 to FF
        const int more = form->more;
        uint32_t code = lead & form->bits;
        if (i + more >= size)
            return false; // cut off at the end
        for (int k = 1; k <= more; ++k) {
            const uint8_t next = uint8_t(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

IniEncoding IniText::detectEncoding(QByteArrayView bytes)
{
    if (bytes.startsWith(Utf8Bom))
        return IniEncoding::Utf8;
    return !isAscii(bytes) && isValidUtf8(bytes) ? IniEncoding::Utf8 : IniEncoding::Windows1250;
}

qsizetype IniText::bodyStart() const
{
    return m_bytes.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
}

bool IniText::namesEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

QByteArrayView IniText::trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<QByteArray> IniText::value(QByteArrayView section, QByteArrayView key) const
{
    const std::vector<Line> lines = splitLines(m_bytes, bodyStart());
    const qsizetype header = findSection(lines, toFile(m_encoding, section));
    if (header < 0)
        return std::nullopt;
    const qsizetype at = findKey(lines, header, toFile(m_encoding, key));
    if (at < 0)
        return std::nullopt;
    // Cut after the conversion, so that a UTF-8 sequence is never split.
    const QByteArray text = fromFile(m_encoding, unquoted(lines[size_t(at)].value));
    return text.first(qMin(text.size(), MaxValueLength));
}

bool IniText::setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const QByteArray before = m_bytes;
    setValueAs(m_encoding, section, key, value, false);
    // Only a file read as Windows-1250 can come to read otherwise: what a UTF-8 file
    // receives is UTF-8, and its byte-order mark, if any, stays.
    if (m_encoding == IniEncoding::Windows1250 && detectEncoding(m_bytes) == IniEncoding::Utf8) {
        m_bytes = before;
        if (isAscii(before)) {
            // A file of ASCII only reads the same in either encoding, and the value's
            // Windows-1250 bytes happen to form valid UTF-8 (a scrambled password can):
            // read as UTF-8 they would come back as other characters, so the text goes
            // in as UTF-8 and the file is UTF-8 from now on.
            setValueAs(IniEncoding::Utf8, section, key, value, false);
        } else {
            // The rewritten line held every byte that kept the file from reading as
            // UTF-8: without them the other lines would read as other characters. The
            // file stays Windows-1250, kept so by a comment line above the written one.
            setValueAs(IniEncoding::Windows1250, section, key, value, true);
        }
    }
    m_encoding = detectEncoding(m_bytes);
    return m_bytes != before;
}

bool IniText::setValueAs(IniEncoding encoding, QByteArrayView section, QByteArrayView key,
                         QByteArrayView value, bool withNote)
{
    while (!value.isEmpty() && isBlank(value.front()))
        value = value.sliced(1);

    const std::vector<Line> lines = splitLines(m_bytes, bodyStart());
    const QByteArray eol = lineEnding(m_bytes, lines);
    const qsizetype header = findSection(lines, toFile(encoding, section));
    // The written key's line, after the note when there is one.
    const auto written = [&](QByteArrayView fileKey) {
        QByteArray text;
        if (withNote)
            text.append(Windows1250Note).append(eol);
        return text.append(keyLine(fileKey, toFile(encoding, value)));
    };

    if (header < 0) {
        // A new section at the end, with no blank line before it.
        QByteArray tail;
        if (m_bytes.size() > bodyStart() && !m_bytes.endsWith('\n') && !m_bytes.endsWith('\r'))
            tail.append(eol);
        tail.append('[').append(toFile(encoding, section)).append(']').append(eol);
        tail.append(written(toFile(encoding, key))).append(eol);
        m_bytes.append(tail);
        return true;
    }

    if (const qsizetype at = findKey(lines, header, toFile(encoding, key)); at >= 0) {
        const Line& line = lines[size_t(at)];
        // Compared as a reader gets it: a UTF-8 value with characters that the code page
        // lacks is not replaced by its lossy reading.
        if (QByteArrayView(fromFile(encoding, unquoted(line.value))) == value)
            return false;
        // The line is rewritten in the file's spelling of the key; its ending stays.
        m_bytes.replace(line.begin, line.end - line.begin, written(line.name));
        return true;
    }

    // A new key after the last non-blank line of the section (comments included), so
    // that blank lines that separate it from the next header stay where they are.
    qsizetype last = header;
    for (qsizetype i = header + 1; i < sectionEnd(lines, header); ++i) {
        const Line& line = lines[size_t(i)];
        if (!trimmed(QByteArrayView(m_bytes).sliced(line.begin, line.end - line.begin)).isEmpty())
            last = i;
    }
    const Line& after = lines[size_t(last)];
    QByteArray insert;
    if (after.next == after.end) // the last line of the file, without a line ending
        insert.append(eol);
    insert.append(written(toFile(encoding, key))).append(eol);
    m_bytes.insert(after.next, insert);
    return true;
}

QByteArray IniText::withValue(const QByteArray& bytes, QByteArrayView section, QByteArrayView key,
                              QByteArrayView value)
{
    IniText text(bytes);
    text.setValue(section, key, value);
    return text.bytes();
}
