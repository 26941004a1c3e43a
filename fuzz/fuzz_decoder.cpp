// The packet-to-text decoder on packets of every length, as request and as reply to
// every operation code.
//
// The packet is handed over in a heap block of exactly its size, so that a read past
// its end stops a sanitizer build at once.
//
// Properties:
// - decoding is deterministic and the byte dump only appends: the text with the dump
//   begins with the text without it;
// - the dump is the decimal numbers of the packet's last bytes, each followed by one
//   space, after a header of at most three bytes;
// - a reply with a non-zero result code ends in "Error <code>: " and one with code 0
//   shows no error;
// - the text the log makes later, from the header bytes it keeps, is the text without
//   the dump.

#include "data/packetdecoder.h"
#include "fuzzinput.h"

#include <QStringList>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t op = in.byte();
    const QByteArray packet = in.rest();
    const auto direction = (mode & 1) ? PacketDirection::Reply : PacketDirection::Request;

    const size_t n = size_t(packet.size());
    const std::unique_ptr<char[]> exact(new char[n ? n : 1]);
    std::copy(packet.begin(), packet.end(), exact.get());
    const QByteArrayView bytes(exact.get(), qsizetype(n));

    const QString plain = PacketDecoder::PacketToText(direction, bytes, op, false);
    const QString dumped = PacketDecoder::PacketToText(direction, bytes, op, true);
    FUZZ_CHECK(PacketDecoder::PacketToText(direction, bytes, op, false) == plain);
    FUZZ_CHECK(dumped.startsWith(plain));
    FUZZ_CHECK(PacketDecoder::packetText(direction, bytes, op).toString() == plain);

    // The dump: one "%d " per byte after the header.
    const QString dump = dumped.mid(plain.size());
    const QStringList numbers = dump.split(u' ');
    FUZZ_CHECK(numbers.last().isEmpty()); // every number is followed by one space
    const qsizetype dumpedCount = numbers.size() - 1;
    const qsizetype header = qsizetype(n) - dumpedCount;
    FUZZ_CHECK(header >= 0 && (n == 0 || header >= 1) && (header <= 3 || dumpedCount == 0));
    for (qsizetype i = 0; i < dumpedCount; ++i)
        FUZZ_CHECK(numbers[i] == QString::number(uint8_t(bytes[header + i])));

    if (direction == PacketDirection::Reply && n > 0) {
        const uint8_t result = uint8_t(bytes[0]);
        if (result != 0)
            FUZZ_CHECK(plain.endsWith(QStringLiteral("Error %1: ").arg(result)));
        else
            FUZZ_CHECK(!plain.contains(QStringLiteral("Error ")));
    }
    return 0;
}
