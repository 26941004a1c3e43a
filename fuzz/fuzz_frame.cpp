// The frame receiver on arbitrary line bytes, fed in arbitrary pieces.
//
// Properties:
// - how the bytes are cut into reads changes nothing: the frames are those of one read;
// - every frame that comes out carries a payload of at most 2048 bytes, and its frame as
//   the sender writes it (marker, length, body, correct CRC, every 0xEE doubled) appears
//   in the input: nothing is invented, and no frame passes with a wrong CRC;
// - a frame written by the sender, with the input as its payload, comes out of a fresh
//   receiver unchanged, however it is cut, and leaves the receiver idle.

#include "fuzzinput.h"
#include "link/framecodec.h"

namespace {

// Feeds bytes in pieces whose sizes come from cuts (1..64 bytes each, cycling).
QList<Frame> feedInPieces(FrameReceiver& receiver, QByteArrayView bytes, QByteArrayView cuts)
{
    QList<Frame> frames;
    qsizetype pos = 0;
    qsizetype k = 0;
    while (pos < bytes.size()) {
        const qsizetype size = cuts.isEmpty() ? 1 : (uint8_t(cuts[k++ % cuts.size()]) % 64) + 1;
        const qsizetype take = std::min(size, bytes.size() - pos);
        frames += receiver.feed(bytes.sliced(pos, take));
        pos += take;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray cuts = in.piece(16);
    const QByteArray line = in.rest();

    FrameReceiver whole;
    const QList<Frame> frames = whole.feed(line);
    FrameReceiver pieces;
    FUZZ_CHECK(feedInPieces(pieces, line, cuts) == frames);
    FUZZ_CHECK(pieces.state() == whole.state());

    for (const Frame& frame : frames) {
        FUZZ_CHECK(frame.payload.size() <= FrameReceiver::MaxLength - 1);
        FUZZ_CHECK(line.contains(encodeFrame(frame.seq, frame.payload)));
    }

    // Round trip of a well-formed frame.
    const uint8_t seq = line.isEmpty() ? 0 : uint8_t(line[0]);
    const QByteArray payload = line.left(FrameReceiver::MaxLength - 1);
    const QByteArray wire = encodeFrame(seq, payload);
    FrameReceiver fresh;
    const QList<Frame> again = feedInPieces(fresh, wire, cuts);
    FUZZ_CHECK(again.size() == 1);
    FUZZ_CHECK(again.first() == (Frame{seq, payload}));
    FUZZ_CHECK(fresh.state() == FrameReceiver::rsIdle);
    return 0;
}
