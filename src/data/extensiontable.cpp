// ExtensionTable: the extension numbers and their mailbox counters.

#include "data/extensiontable.h"

#include <algorithm>
#include <cstring>

namespace {

// Code c stands for the character at position c. Code 0 ends a number (position 0 is
// never produced) and code 20 ends the text.
constexpr char DigitAlphabet[] = ".1234567890*#FPSABCD";
constexpr uint8_t EndOfNumber = 0;
constexpr uint8_t EndOfText = 20;
// Codes above 20 lie outside the alphabet; they are shown as this character.
constexpr char UnknownDigit = '?';

// Wire layout of a numbers reply: result code, object code, index, then 3 codes per number.
constexpr int ReplyHeader = 3;
constexpr int CodesPerNumber = 3;

} // namespace

void ExtensionTable::FillNumbers(QByteArrayView reply)
{
    if (reply.isEmpty() || uint8_t(reply[0]) != 0)
        return;
    // (length - 3) / 3 numbers. A reply announcing more than the 56 rows of the table keeps
    // the first 56 (the limit is applied before the count is narrowed to 8 bits).
    const qsizetype announced =
        reply.size() >= ReplyHeader ? (reply.size() - ReplyHeader) / CodesPerNumber : 0;
    const int count = int(std::min<qsizetype>(announced, MaxNumbers));
    NumberCount = uint8_t(count);
    for (int i = 0; i < count; ++i) {
        const QByteArray text = DigitsToText(
            reply.sliced(ReplyHeader + CodesPerNumber * i, CodesPerNumber), CodesPerNumber);
        auto& number = Numbers[i].number;
        number.fill('\0');
        std::memcpy(number.data(), text.constData(), std::min<qsizetype>(text.size(), 3));
        // The counters stay as they were, even when the number changed.
    }
}

QByteArray ExtensionTable::DigitsToText(QByteArrayView codes, int n)
{
    QByteArray text;
    const int limit = std::min<qsizetype>(std::max(n, 0), codes.size());
    for (int i = 0; i < limit; ++i) {
        const uint8_t code = uint8_t(codes[i]);
        if (code == EndOfNumber || code == EndOfText)
            break;
        text.append(code < EndOfText ? DigitAlphabet[code] : UnknownDigit);
    }
    return text;
}

uint8_t ExtensionTable::FindNumber(QByteArrayView text) const
{
    // The comparison runs up to and including the terminating zero: the text ends at its
    // first zero byte or at the end of the view, whichever comes first.
    const qsizetype zero = text.indexOf('\0');
    const QByteArrayView wanted = zero >= 0 ? text.first(zero) : text;
    for (int i = 0; i < NumberCount && i < MaxNumbers; ++i) {
        const auto& number = Numbers[i].number;
        const QByteArrayView row(number.data(), qstrnlen(number.data(), number.size()));
        if (row == wanted)
            return uint8_t(i);
    }
    return 255;
}

void ExtensionTable::ClearMailboxCounts()
{
    for (int i = 0; i < NumberCount && i < MaxNumbers; ++i)
        Numbers[i].counts.fill(0);
}

namespace {
// Where a call's four values go in a row's counters: the second and third crossed, as the
// exchange expects them.
constexpr std::array<int, 4> CountPosition{0, 2, 1, 3};

// Puts combine(counter, value) into each counter of the number's row; an unknown number
// changes nothing.
template <typename Combine>
void updateCounts(ExtensionTable& table, QByteArrayView number, std::array<uint8_t, 4> given,
                  Combine combine)
{
    const uint8_t i = table.FindNumber(number);
    if (i >= table.NumberCount)
        return;
    auto& counts = table.Numbers[i].counts;
    for (int k = 0; k < 4; ++k)
        counts[CountPosition[k]] = combine(counts[CountPosition[k]], given[k]);
}
} // namespace

void ExtensionTable::SetMailboxCounts(QByteArrayView number, uint8_t a, uint8_t b, uint8_t c,
                                      uint8_t d)
{
    updateCounts(*this, number, {a, b, c, d}, [](uint8_t, uint8_t value) { return value; });
}

void ExtensionTable::AddMailboxCounts(QByteArrayView number, uint8_t a, uint8_t b, uint8_t c,
                                      uint8_t d)
{
    // Modulo 256, as the exchange's one-byte counters wrap.
    updateCounts(*this, number, {a, b, c, d},
                 [](uint8_t counter, uint8_t value) { return uint8_t(counter + value); });
}
