#include "link/tcommpack.h"

void TCommPack::WritePacket(uint8_t seq, QByteArrayView payload)
{
    // The frame buffer is reused: a frame per request costs no allocation.
    encodeFrame(seq, payload, m_frame);
    // The result (-1 for a write not complete in time) is ignored, as WriteChar's was.
    Write(m_frame.constData(), int(m_frame.size()));
}

QList<Frame> TCommPack::readPackets()
{
    QList<Frame> frames;
    readPackets([&](Frame& frame) { frames.append(std::move(frame)); });
    return frames;
}

void TCommPack::Set(const QString& portText)
{
    const PortLineSettings current = lineSettings();
    const PortLineSettings next = applyPortText(current, portText);
    // Device name first: refused while open (step 2 of Set), and then nothing else changes.
    if (next.deviceName != current.deviceName)
        setDeviceName(next.deviceName);
    if (next.baudRate != current.baudRate)
        setBaudRate(next.baudRate);
    if (next.dataBits != current.dataBits)
        setDatabits(next.dataBits);
    if (next.stopBits != current.stopBits)
        setStopbits(next.stopBits);
    if (next.parity != current.parity)
        setParity(next.parity);
}
