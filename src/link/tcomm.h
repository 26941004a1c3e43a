#pragma once

#include "link/ecommerror.h"
#include "link/porttext.h"
#include "link/serialdevice.h"

#include <QObject>
#include <QString>
#include <memory>

// Our serial component: device name, line settings, open, close, read, write, the
// receive event and the component's errors, over a SerialDevice (on Unix the device's
// own descriptor, on Windows QSerialPort).
// Used only on the event-loop thread: the event loop's notification that the device is
// readable replaces the event thread, and RxChar is the receive event.
class TComm : public QObject, private SerialDeviceListener
{
    Q_OBJECT
public:
    static constexpr int ReadTimeout = 1000;  // ms
    static constexpr int WriteTimeout = 1000; // ms
    static constexpr int ReadBufSize = 4096;  // the device's read buffer
    static constexpr int WriteBufSize = 2048; // above this many unsent bytes, writes are dropped

    // On the platform's backend (defaultSerialBackend()).
    explicit TComm(QObject* parent = nullptr);
    explicit TComm(SerialBackend backend, QObject* parent = nullptr);
    ~TComm() override;

    QString DeviceName() const { return m_settings.deviceName; }
    // ECommError "Port already assigned (open)" (-1) when open and the name names another
    // device; the same name (COM2 and com2 alike) is accepted.
    void setDeviceName(const QString& name);

    // Line format: applied at once while open ("Error updating DataControlBlock" with the
    // system's code when the device refuses it), stored while closed.
    int BaudRate() const { return m_settings.baudRate; }
    void setBaudRate(int baud);
    PortParity Parity() const { return m_settings.parity; }
    void setParity(PortParity parity);
    int Databits() const { return m_settings.dataBits; } // 5 to 8
    void setDatabits(int bits);                          // others: ECommError (EINVAL)
    PortStopBits Stopbits() const { return m_settings.stopBits; }
    void setStopbits(PortStopBits stop);

    PortLineSettings lineSettings() const { return m_settings; }

    // On Linux a device name "COMn" (any case, n >= 1) is /dev/ttyS(n-1); a name with a
    // "/" is a path; any other bare name lies in /dev (QSerialPort's own rule).
    // On Windows the name is handed to the system as it stands.
    static QString systemPath(const QString& deviceName);

    // One line for the operator about a failed open of deviceName: the device's path and
    // the system's reason for the error's code; when access was refused and the device
    // belongs to the group dialout that the process is not a member of, that too.
    static QString describeFailure(const QString& deviceName, const ECommError& error);
    // The same reason in Czech for the log line that follows the open's "!Err" line:
    // "zařízení /dev/ttyS1 neexistuje", "uživatel není ve skupině dialout".
    static QString failureReason(const QString& deviceName, const ECommError& error);

    void Open();  // ECommError on failure; the port is then closed
    void Close(); // nothing when closed
    virtual bool IsOpen() const;

    // Bytes already queued, at most n; 0 when none; never waits. ECommError "Read error"
    // when closed.
    int Read(char* buffer, int n);
    // One write of n bytes, waited for at most WriteTimeout; n when complete, -1 when not
    // complete in time or dropped because more than WriteBufSize bytes are still unsent.
    // Bytes of a write not complete in time still go out, in order, when the line
    // drains. ECommError "Write error" when the write cannot be started.
    int Write(const char* data, int n);

Q_SIGNALS:
    // Bytes are queued; count is how many (never 0).
    void RxChar(int count);
    // The open device went away (adapter unplugged, far end of a pty closed); the
    // port is closed now. Raised once per loss, with the cause in Czech.
    void deviceLost(const QString& reason);

private:
    void bytesQueued() override;
    void deviceFailed(const DeviceLossCause& cause) override;
    void emitRxChar();
    void handleLoss();

    std::unique_ptr<SerialDevice> m_device;
    PortLineSettings m_settings;
    bool m_inWrite = false;    // a Write is waiting: receive events wait until it is done
    bool m_rxDeferred = false; // a receive event arrived during a Write
    bool m_losing = false;     // a loss of the device is being handled
    bool m_dropping = false;   // writes are being dropped (logged once per episode)
    QString m_lossReason;
};
