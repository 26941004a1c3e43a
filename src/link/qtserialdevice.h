#pragma once

#include "link/serialdevice.h"

#include <QSerialPort>

// The serial device over QSerialPort: the Windows backend, also built on Unix so that it
// keeps being compiled and tested there (SARVIK_SERIAL_BACKEND=qt). QSerialPort's
// notifier reads into its own buffer; readyRead is the receive event.
class QtSerialDevice final : public SerialDevice
{
public:
    static constexpr int ReadBufSize = 4096; // QSerialPort's read buffer

    explicit QtSerialDevice(SerialDeviceListener& listener);
    ~QtSerialDevice() override;

    void open(const QString& path, const PortLineSettings& line) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }

    void setBaudRate(int baud) override;
    void setParity(PortParity parity) override;
    void setDataBits(int bits) override;
    void setStopBits(PortStopBits stop) override;

    qint64 bytesAvailable() const override { return m_port.bytesAvailable(); }
    int read(char* buffer, int n) override;
    qint64 bytesToWrite() const override { return m_port.bytesToWrite(); }
    bool write(const char* data, int n, int timeoutMs) override;
    qintptr handle() const override;

private:
    void onErrorOccurred(QSerialPort::SerialPortError error);
    // The errno behind QSerialPort's last error, or fallback when it cannot be told;
    // candidate is an errno to try first.
    int systemErrorCode(int fallback, int candidate = 0) const;
    [[noreturn]] void throwLineError();

    SerialDeviceListener& m_listener;
    QSerialPort m_port;
};
