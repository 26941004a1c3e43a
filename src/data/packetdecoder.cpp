// PacketDecoder: the one-line text of a packet for the event log.
//
// Short packets: the decoder never reads a byte that was not received. A missing object
// code or index of a request is shown as "?" ("Čtení ?[?]", "Čtení Čísla linek[?]",
// "Cmd: 7 ?[?]"); an empty packet gives the empty text as a request, and as a reply it
// gives what a 1-byte reply gives without the error part (there is no result code to show).

#include "data/packetdecoder.h"

#include "data/objecttable.h"

#include <algorithm>

namespace {

constexpr int LastObjectCode = 26;
constexpr QLatin1StringView Missing("?");

// The names as texts, converted once: the decoder runs for every packet that is logged.
const QString& operationName(uint8_t op)
{
    static const std::array<QString, OperationNames.size()> names = [] {
        std::array<QString, OperationNames.size()> texts;
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = QString::fromUtf8(OperationNames[i]);
        return texts;
    }();
    return names[op];
}

const QString& objectName(uint8_t object)
{
    static const std::array<QString, ObjectTable.size()> names = [] {
        std::array<QString, ObjectTable.size()> texts;
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = QString::fromUtf8(ObjectTable[i].name);
        return texts;
    }();
    return names[object];
}

// The longest name of either table, in characters.
qsizetype longestName()
{
    static const qsizetype longest = [] {
        qsizetype n = 0;
        for (uint8_t op = 0; op < OperationNames.size(); ++op)
            n = std::max(n, operationName(op).size());
        for (uint8_t object = 0; object <= LastObjectCode; ++object)
            n = std::max(n, objectName(object).size());
        return n;
    }();
    return longest;
}

// Writes a text into a string made beforehand for the longest text it can become, and
// cuts it to its length at the end: one allocation for the whole text.
class TextWriter
{
public:
    explicit TextWriter(qsizetype capacity)
        : m_text(capacity, Qt::Uninitialized), m_out(m_text.data())
    {
    }
    void add(QChar c) { *m_out++ = c; }
    void add(QLatin1StringView s)
    {
        for (const char c : s)
            *m_out++ = QLatin1Char(c);
    }
    void add(const QString& s) { m_out = std::copy(s.cbegin(), s.cend(), m_out); }
    void addNumber(unsigned value)
    {
        QChar digits[10];
        int n = 0;
        do {
            digits[n++] = QLatin1Char(char('0' + value % 10));
            value /= 10;
        } while (value != 0);
        while (n > 0)
            *m_out++ = digits[--n];
    }
    // The byte at i as a number; "?" when not received.
    void addByte(QByteArrayView bytes, qsizetype i)
    {
        if (i < bytes.size())
            addNumber(uint8_t(bytes[i]));
        else
            add(Missing);
    }
    QString take()
    {
        m_text.truncate(m_out - m_text.constData());
        return std::move(m_text);
    }

private:
    QString m_text;
    QChar* m_out;
};

// The object's label: its name for codes 0..26, otherwise "Str:%d"; "?" when not received.
void writeObjectLabel(TextWriter& text, QByteArrayView bytes)
{
    if (bytes.size() < 2) {
        text.add(Missing);
        return;
    }
    const uint8_t object = uint8_t(bytes[1]);
    if (object <= LastObjectCode) {
        text.add(objectName(object));
    } else {
        text.add(QLatin1StringView("Str:"));
        text.addNumber(object);
    }
}

// "label[index]"
void writeObjectAndIndex(TextWriter& text, QByteArrayView bytes)
{
    writeObjectLabel(text, bytes);
    text.add(u'[');
    text.addByte(bytes, 2);
    text.add(u']');
}

int decodeRequest(QByteArrayView bytes, TextWriter& text)
{
    if (bytes.isEmpty())
        return 0;
    const uint8_t op = uint8_t(bytes[0]);
    if (op >= 2 && op <= 5) {
        text.add(operationName(op));
        return 1;
    }
    if (op <= 1) {
        text.add(operationName(op));
    } else {
        text.add(QLatin1StringView("Cmd: "));
        text.addNumber(op);
    }
    text.add(u' ');
    writeObjectAndIndex(text, bytes);
    return 3;
}

int decodeReply(QByteArrayView bytes, uint8_t op, TextWriter& text)
{
    int header;
    if (op == 2 || op == 3) {
        text.add(operationName(op));
        header = 1;
    } else if (op == 4 || op == 5) {
        text.add(operationName(op));
        text.add(u' ');
        header = 1;
    } else if (bytes.size() > 2) {
        writeObjectAndIndex(text, bytes);
        header = 3;
    } else if (bytes.size() == 2) {
        writeObjectLabel(text, bytes);
        header = 2;
    } else {
        header = 1;
    }
    if (!bytes.isEmpty() && uint8_t(bytes[0]) != 0) {
        text.add(QLatin1StringView("Error "));
        text.addNumber(uint8_t(bytes[0]));
        text.add(QLatin1StringView(": "));
    }
    return header;
}

} // namespace

QString PacketDecoder::PacketToText(PacketDirection direction, QByteArrayView bytes, uint8_t op,
                                    bool byteDump)
{
    // The longest header: a name or "Cmd: 255", a space, a name or "Str:255", "[255]" and
    // "Error 255: "; then at most four characters for every dumped byte.
    TextWriter text(2 * std::max<qsizetype>(longestName(), 8) + 24 +
                    (byteDump ? 4 * bytes.size() : 0));
    const int header = direction == PacketDirection::Request ? decodeRequest(bytes, text)
                                                             : decodeReply(bytes, op, text);
    if (byteDump) {
        for (qsizetype i = header; i < bytes.size(); ++i) {
            text.addNumber(uint8_t(bytes[i]));
            text.add(u' ');
        }
    }
    return text.take();
}

namespace {

// Parts: the first bytes of the packet (at most three: the header; without the byte dump
// the text reads nothing after it, and a longer packet reads like its first three bytes),
// a the direction, b the operation code.
QString packetTextOf(const LogText::Parts& parts)
{
    return PacketDecoder::PacketToText(
        parts.a ? PacketDirection::Reply : PacketDirection::Request,
        QByteArrayView(reinterpret_cast<const char*>(parts.bytes.data()), parts.count), parts.b,
        false);
}

} // namespace

LogText PacketDecoder::packetText(PacketDirection direction, QByteArrayView bytes, uint8_t op)
{
    LogText::Parts parts;
    parts.count = uint8_t(std::min<qsizetype>(bytes.size(), LogText::Parts::Capacity));
    std::copy_n(bytes.data(), parts.count, parts.bytes.begin());
    parts.a = direction == PacketDirection::Reply ? 1 : 0;
    parts.b = op;
    return LogText(&packetTextOf, parts);
}
