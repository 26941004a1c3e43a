#include "link/framecodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Wire facts of the frame format.
constexpr uint8_t Escape = 0xEE;      // first byte of the start marker; doubled inside a frame
constexpr uint8_t StartSecond = 0x23; // second byte of the start marker ('#'); never escaped

// The usual 256-entry table of the reflected polynomial 0xEDB88320 (entry 1 is
// 0x77073096), built at compile time.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CrcTable = makeCrcTable();
static_assert(CrcTable[1] == 0x77073096u);
static_assert(CrcTable[255] == 0x2D02EF8Du);

// Writes b at p, twice when it is 0xEE; p moves past it. Both bytes are always stored,
// so there is no branch: the buffer has room for every byte doubled.
inline void putEscaped(uint8_t*& p, uint8_t b)
{
    p[0] = b;
    p[1] = b;
    p += 1 + (b == Escape);
}

} // namespace

uint32_t Update_CRC32(uint32_t crc, uint8_t b)
{
    return (crc >> 8) ^ CrcTable[(crc ^ b) & 0xFF];
}

uint32_t crc32Of(QByteArrayView bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes)
        crc = Update_CRC32(crc, uint8_t(c));
    return crc ^ 0xFFFFFFFFu;
}

QByteArray encodeFrame(uint8_t seq, QByteArrayView payload)
{
    QByteArray out;
    encodeFrame(seq, payload, out);
    return out;
}

void encodeFrame(uint8_t seq, QByteArrayView payload, QByteArray& out)
{
    // Room for the worst case (every byte after the marker doubled), cut to what was
    // written at the end; a reused buffer keeps its capacity, so no allocation.
    out.resize(2 + 2 * (2 + 1 + payload.size() + 4));
    auto* const begin = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* p = begin;
    *p++ = Escape;
    *p++ = StartSecond;
    // The length counts the bytes the CRC covers; the sender writes its low 16 bits
    // unchecked (a payload over 2048 bytes is refused by every receiver).
    const uint16_t len = uint16_t(payload.size() + 1);
    putEscaped(p, uint8_t(len & 0xFF));
    putEscaped(p, uint8_t(len >> 8));
    putEscaped(p, seq);
    uint32_t crc = Update_CRC32(0xFFFFFFFFu, seq);
    for (char c : payload) {
        const auto b = uint8_t(c);
        putEscaped(p, b);
        crc = Update_CRC32(crc, b);
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        putEscaped(p, uint8_t(crc >> (8 * i)));
    out.resize(p - begin);
}

QList<Frame> FrameReceiver::feed(QByteArrayView bytes)
{
    QList<Frame> frames;
    feed(bytes, [&](Frame&& f) { frames.append(std::move(f)); });
    return frames;
}

Frame FrameReceiver::completedFrame() const
{
    Frame f;
    f.seq = InCom[0];
    f.payload = QByteArray(reinterpret_cast<const char*>(InCom + 1), InLen - 1);
    return f;
}

bool FrameReceiver::advance(const uint8_t*& p, const uint8_t* end)
{
    while (p < end) {
        if (RxState_ == rsBody) {
            // The body's bytes up to the next 0xEE, or to the frame's end, go in as one
            // run: each run does what step() does for each of its bytes (store, CRC over
            // the sequence byte and the payload, completion test at the last byte).
            const qsizetype wanted = std::min<qsizetype>(end - p, InLen + 4 - InCount);
            const auto* escape =
                static_cast<const uint8_t*>(std::memchr(p, Escape, size_t(wanted)));
            const qsizetype run = escape ? escape - p : wanted;
            if (run > 0) {
                std::memcpy(InCom + InCount, p, size_t(run));
                const qsizetype covered = std::clamp<qsizetype>(InLen - InCount, 0, run);
                uint32_t crc = InCRC;
                for (qsizetype i = 0; i < covered; ++i)
                    crc = Update_CRC32(crc, p[i]);
                InCRC = crc;
                InCount = uint16_t(InCount + run);
                p += run;
                if (InCount == InLen + 4) {
                    const bool good = completionTest();
                    if (RxState_ == rsBroken) {
                        RxState_ = rsIdle;
                    }
                    // A frame with length 0 has no sequence byte: it passes the checks
                    // but carries nothing, so it yields no frame (ReadPacket would have
                    // returned 0 for it).
                    if (good && InLen != 0)
                        return true;
                }
                continue;
            }
        }
        // Scanning goes on after a good frame, so that a second reply that arrived in
        // the same read is delivered too rather than lost.
        if (step(*p++) && InLen != 0)
            return true;
    }
    return false;
}

bool FrameReceiver::startBody()
{
    if (InLen > MaxLength) {
        ++m_counts.tooLong;
        return false;
    }
    InCRC = 0xFFFFFFFFu;
    InCount = 0;
    return true;
}

bool FrameReceiver::crcMatches()
{
    InCRC ^= 0xFFFFFFFFu;
    const uint32_t received = uint32_t(InCom[InLen]) | (uint32_t(InCom[InLen + 1]) << 8) |
                              (uint32_t(InCom[InLen + 2]) << 16) |
                              (uint32_t(InCom[InLen + 3]) << 24);
    return InCRC == received;
}

bool FrameReceiver::completionTest()
{
    if (InCount == InLen + 4) {
        if (crcMatches()) {
            RxState_ = rsIdle;
            return true;
        }
        ++m_counts.badCrc;
        RxState_ = rsBroken;
    } else {
        RxState_ = rsBody;
    }
    return false;
}

bool FrameReceiver::step(uint8_t c)
{
    bool good = false;
    switch (RxState_) {
    case rsIdle:
        if (c == Escape)
            RxState_ = rsMarker;
        break;
    case rsMarker:
        if (c == StartSecond)
            RxState_ = rsLenLow;
        else if (c != Escape)
            RxState_ = rsIdle;
        break;
    case rsLenLow:
        InLen = uint16_t((InLen & 0xFF00) | c);
        RxState_ = (c == Escape) ? rsLenLowEsc : rsLenHigh;
        break;
    case rsLenLowEsc:
        if (c == StartSecond)
            RxState_ = rsLenLow; // the lone 0xEE began a new frame
        else if (c == Escape)
            RxState_ = rsLenHigh;
        else
            RxState_ = rsBroken;
        break;
    case rsLenHigh:
        InLen = uint16_t((InLen & 0x00FF) | (uint16_t(c) << 8));
        if (c == Escape)
            RxState_ = rsLenHighEsc;
        else
            RxState_ = startBody() ? rsBody : rsTooLong;
        break;
    case rsLenHighEsc:
        if (c == StartSecond)
            RxState_ = rsLenLow;
        else if (c == Escape)
            RxState_ = startBody() ? rsBody : rsTooLong;
        else
            RxState_ = rsBroken;
        break;
    case rsBody:
        // Bounded by startBody (InLen <= MaxLength) and the completion test, which
        // leaves rsBody once InCount reaches InLen + 4.
        InCom[InCount++] = c;
        if (InCount <= InLen)
            InCRC = Update_CRC32(InCRC, c);
        if (c == Escape)
            RxState_ = rsBodyEsc;
        else
            good = completionTest();
        break;
    case rsBodyEsc:
        if (c == StartSecond) {
            RxState_ = rsLenLow; // the partial frame is dropped; a new one starts
        } else if (c == Escape) {
            good = completionTest(); // the second 0xEE is not stored
        } else {
            RxState_ = rsBroken;
        }
        break;
    default:
        RxState_ = rsIdle;
        break;
    }
    // rsTooLong and rsBroken never outlast the byte that caused them.
    if (RxState_ == rsTooLong || RxState_ == rsBroken) {
        RxState_ = rsIdle;
    }
    return good;
}
