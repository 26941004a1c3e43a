#pragma once

#include "link/devicelossreason.h"
#include "link/porttext.h"

#include <QString>
#include <QtGlobal>
#include <memory>

// What a serial device tells the component that owns it. Called from the event loop, or
// from inside the device's own write; never from inside read().
class SerialDeviceListener
{
public:
    // Bytes are queued: read() returns them.
    virtual void bytesQueued() = 0;
    // The open device went away; the cause as the device gave it when it was noticed.
    // The device is still open: the owner closes it (from the event loop).
    virtual void deviceFailed(const DeviceLossCause& cause) = 0;

protected:
    ~SerialDeviceListener() = default;
};

// The device under TComm: opens a serial device, applies the line format, moves bytes.
// Failures are ECommError with the component's texts and the system's error number. Only
// used on the event-loop thread.
class SerialDevice
{
public:
    virtual ~SerialDevice() = default;

    // Opens path (already checked to be a character device) and applies line. Throws
    // "Error accessing specified device" when the device cannot be had (missing, refused,
    // busy) and "Error updating DataControlBlock" when the line format cannot be applied;
    // the device is closed again then.
    virtual void open(const QString& path, const PortLineSettings& line) = 0;
    // Drops both directions' queues; nothing when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Applied at once to the open device; "Error updating DataControlBlock" with the
    // system's code when it refuses.
    virtual void setBaudRate(int baud) = 0;
    virtual void setParity(PortParity parity) = 0;
    virtual void setDataBits(int bits) = 0;
    virtual void setStopBits(PortStopBits stop) = 0;

    // Bytes queued for read().
    virtual qint64 bytesAvailable() const = 0;
    // At most n of the queued bytes; never waits; 0 when none. "Read error" on failure.
    virtual int read(char* buffer, int n) = 0;
    // Bytes accepted by write() that the system has not taken yet.
    virtual qint64 bytesToWrite() const = 0;
    // Queues n bytes behind any unsent ones and waits at most timeoutMs for the system to
    // take them all; true when it did. Bytes not taken in time stay queued and go out
    // later, in order. "Write error" when the write cannot be started.
    virtual bool write(const char* data, int n, int timeoutMs) = 0;
    // The system's descriptor of the open device, -1 when closed.
    virtual qintptr handle() const = 0;
};

// Native: the device's descriptor driven by the component itself (Unix only).
// Qt: QSerialPort (every platform; the only one on Windows).
enum class SerialBackend { Native, Qt };

// Native on Unix unless the environment variable SARVIK_SERIAL_BACKEND is "qt"; Qt on
// Windows.
SerialBackend defaultSerialBackend();

std::unique_ptr<SerialDevice> makeSerialDevice(SerialBackend backend,
                                               SerialDeviceListener& listener);
