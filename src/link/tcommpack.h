#pragma once

// The framing serial component. Including this header gives TCommPack, TComm,
// ECommError and PacketPort.

#include "link/ecommerror.h"
#include "link/framecodec.h"
#include "link/tcomm.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>

// Where SendPacket writes frames: the serial component, or a fake in tests.
class PacketPort
{
public:
    virtual ~PacketPort() = default;
    virtual bool IsOpen() const = 0;
    virtual void WritePacket(uint8_t seq, QByteArrayView payload) = 0;
};

// The framing component on top of the serial component.
class TCommPack : public TComm, public PacketPort
{
    Q_OBJECT
public:
    using TComm::TComm;

    // Read size of one readPackets step: the staging buffer.
    static constexpr int StagingSize = 2100;

    bool IsOpen() const override { return TComm::IsOpen(); }
    // One write of the encoded frame; a write not complete within WriteTimeout is not
    // noticed by the framing; write errors pass to the caller as ECommError.
    void WritePacket(uint8_t seq, QByteArrayView payload) override;
    // Reads what is queued (2100 bytes per read, a further read only when one came back
    // full) and hands every good frame, in order, to onFrame(Frame&), which may take its
    // payload and must not throw (the bytes read after its frame would be lost). Returns
    // how many there were; none when the port is closed.
    template <typename OnFrame> int readPackets(OnFrame&& onFrame);
    // The same, the frames returned.
    QList<Frame> readPackets();
    // Applies a port text "DEVICE:baud,parity,data,stop"; no ":" changes nothing.
    // (The rules: applyPortText in porttext.h.)
    void Set(const QString& portText);

    FrameReceiver::RxState rxState() const { return m_receiver.state(); }
    const FrameReceiver::Counts& frameCounts() const { return m_receiver.counts(); }

private:
    FrameReceiver m_receiver; // lives as long as the component: a close does not reset it
    QByteArray m_frame;       // the frame being written
};

template <typename OnFrame> int TCommPack::readPackets(OnFrame&& onFrame)
{
    int count = 0;
    if (!IsOpen())
        return count;
    std::array<char, StagingSize> staging;
    for (;;) {
        const int n = Read(staging.data(), StagingSize);
        if (n <= 0)
            break;
        m_receiver.feed(QByteArrayView(staging.data(), n), [&](Frame&& frame) {
            ++count;
            onFrame(frame);
        });
        // A read that did not fill the staging buffer took all that was queued; the
        // receive event comes again for bytes that arrive later.
        if (n < StagingSize || !IsOpen())
            break;
    }
    return count;
}
