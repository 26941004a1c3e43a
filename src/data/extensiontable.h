#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

// The exchange's extension (internal line) numbers as the agent last read them, and beside
// each number the four mailbox counters that the mail side fills and the agent writes back
// to the exchange as message indications. One table lives for the whole run.
class ExtensionTable
{
public:
    static constexpr int MaxNumbers = 56;
    struct ExtensionEntry
    {
        std::array<char, 4> number{}; // up to three characters and a zero byte
        std::array<uint8_t, 4> counts{};
    };

    std::array<ExtensionEntry, MaxNumbers> Numbers{};
    uint8_t NumberCount = 0; // rows in use; only rows below it are ever read

    // Takes the numbers from the exchange's reply to the numbers query; a reply with an
    // error code changes nothing.
    void FillNumbers(QByteArrayView reply);
    static QByteArray DigitsToText(QByteArrayView codes, int n);
    uint8_t FindNumber(QByteArrayView text) const; // 255 when absent
    void ClearMailboxCounts();
    void SetMailboxCounts(QByteArrayView number, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    void AddMailboxCounts(QByteArrayView number, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
};
