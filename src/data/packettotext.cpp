// TData::PacketToText: the one-line text of a packet for the event log.
//
// Short packets: the decoder never reads a byte that was not received. A missing object
// code or index of a request is shown as "?" ("Čtení ?[?]", "Čtení Čísla linek[?]",
// "Cmd: 7 ?[?]"); an empty packet gives the empty text as a request, and as a reply it
// gives what a 1-byte reply gives without the error part (there is no result code to show).

#include "data/tdata.h"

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

// The text is written piece by piece into one string reserved beforehand.
void appendNumber(QString& text, unsigned value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        text += QLatin1Char(digits[--n]);
}

void appendByte(QString& text, QByteArrayView bytes, qsizetype i)
{
    if (i < bytes.size())
        appendNumber(text, uint8_t(bytes[i]));
    else
        text += Missing;
}

// The object's label: its name for codes 0..26, otherwise "Str:%d"; "?" when not received.
void appendObjectLabel(QString& text, QByteArrayView bytes)
{
    if (bytes.size() < 2) {
        text += Missing;
        return;
    }
    const uint8_t object = uint8_t(bytes[1]);
    if (object <= LastObjectCode) {
        text += objectName(object);
    } else {
        text += QLatin1StringView("Str:");
        appendNumber(text, object);
    }
}

// "label[index]"
void appendObjectAndIndex(QString& text, QByteArrayView bytes)
{
    appendObjectLabel(text, bytes);
    text += u'[';
    appendByte(text, bytes, 2);
    text += u']';
}

int decodeRequest(QByteArrayView bytes, QString& text)
{
    if (bytes.isEmpty())
        return 0;
    const uint8_t op = uint8_t(bytes[0]);
    if (op >= 2 && op <= 5) {
        text += operationName(op);
        return 1;
    }
    if (op <= 1) {
        text += operationName(op);
    } else {
        text += QLatin1StringView("Cmd: ");
        appendNumber(text, op);
    }
    text += u' ';
    appendObjectAndIndex(text, bytes);
    return 3;
}

int decodeReply(QByteArrayView bytes, uint8_t op, QString& text)
{
    int header;
    if (op == 2 || op == 3) {
        text += operationName(op);
        header = 1;
    } else if (op == 4 || op == 5) {
        text += operationName(op);
        text += u' ';
        header = 1;
    } else if (bytes.size() > 2) {
        appendObjectAndIndex(text, bytes);
        header = 3;
    } else if (bytes.size() == 2) {
        appendObjectLabel(text, bytes);
        header = 2;
    } else {
        header = 1;
    }
    if (!bytes.isEmpty() && uint8_t(bytes[0]) != 0) {
        text += QLatin1StringView("Error ");
        appendNumber(text, uint8_t(bytes[0]));
        text += QLatin1StringView(": ");
    }
    return header;
}

} // namespace

QString TData::PacketToText(PacketDirection direction, QByteArrayView bytes, uint8_t op,
                            bool byteDump)
{
    // Room for the longest header text, and for up to four characters per dumped byte.
    QString text;
    text.reserve(48 + (byteDump ? 4 * bytes.size() : 0));
    const int header = direction == PacketDirection::Request ? decodeRequest(bytes, text)
                                                             : decodeReply(bytes, op, text);
    if (byteDump) {
        for (qsizetype i = header; i < bytes.size(); ++i) {
            appendNumber(text, uint8_t(bytes[i]));
            text += u' ';
        }
    }
    return text;
}

namespace {

// Parts: the first bytes of the packet (at most three: the header; without the byte dump
// the text reads nothing after it, and a longer packet reads like its first three bytes),
// a the direction, b the operation code.
QString packetTextOf(const LogText::Parts& parts)
{
    return TData::PacketToText(
        parts.a ? PacketDirection::Reply : PacketDirection::Request,
        QByteArrayView(reinterpret_cast<const char*>(parts.bytes.data()), parts.count), parts.b,
        false);
}

} // namespace

LogText TData::PacketText(PacketDirection direction, QByteArrayView bytes, uint8_t op)
{
    LogText::Parts parts;
    parts.count = uint8_t(std::min<qsizetype>(bytes.size(), LogText::Parts::Capacity));
    std::copy_n(bytes.data(), parts.count, parts.bytes.begin());
    parts.a = direction == PacketDirection::Reply ? 1 : 0;
    parts.b = op;
    return LogText(&packetTextOf, parts);
}
