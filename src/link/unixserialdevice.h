#pragma once

#include "core/writequeue.h"
#include "link/devicelock.h"
#include "link/serialdevice.h"

#include <QByteArray>
#include <array>
#include <memory>

#ifndef Q_OS_WIN

#include <termios.h>

class DescriptorWatch;

// The serial device on its own descriptor (Unix): opened non-blocking, the line set in
// raw mode through termios, read when the event loop finds it readable (one read() per
// readiness into a fixed buffer), written with write() directly. A write the line does
// not take at once waits for it with poll(), bounded; what is still unsent then stays
// queued and goes out from the event loop, in order.
//
// Exclusive use: the device's lock file (DeviceLock), and TIOCEXCL, which refuses
// further opens by other users than root.
class UnixSerialDevice final : public SerialDevice, private WriteQueue::Owner
{
public:
    static constexpr int ReadBufSize = 4096; // bytes read but not yet taken by read()

    explicit UnixSerialDevice(SerialDeviceListener& listener);
    ~UnixSerialDevice() override;

    void open(const QString& path, const PortLineSettings& line) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }

    void setBaudRate(int baud) override;
    void setParity(PortParity parity) override;
    void setDataBits(int bits) override;
    void setStopBits(PortStopBits stop) override;

    qint64 bytesAvailable() const override { return m_rxEnd - m_rxBegin; }
    int read(char* buffer, int n) override;
    qint64 bytesToWrite() const override { return m_out ? m_out->size() : 0; }
    bool write(const char* data, int n, int timeoutMs) override;
    qintptr handle() const override { return m_fd; }

private:
    void onReadable();
    qint64 writeSome(const char* data, qint64 size) override;
    void writeFailed() override;
    // Noticed that the device is gone: stops watching and tells the listener, once.
    void fail(int code);
    void releaseDevice();
    [[noreturn]] void throwLineError(int code) const;

    SerialDeviceListener& m_listener;
    int m_fd = -1;
    bool m_failed = false;
    termios m_saved{}; // the line settings before the open, put back on close
    DeviceLock m_lock;
    std::unique_ptr<DescriptorWatch> m_readWatch;
    // Accepted by write(), not yet taken by the system; its watch is on while bytes wait.
    std::unique_ptr<WriteQueue> m_out;
    int m_writeError = 0; // of the last write that failed
    int m_inWatch = 0;    // a watch's function is running: watches are retired, not destroyed

    std::array<char, ReadBufSize> m_rx{};
    int m_rxBegin = 0;
    int m_rxEnd = 0;
};

#endif
