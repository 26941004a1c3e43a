#include "link/qtserialdevice.h"

#include "link/ecommerror.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

#include <cerrno>

Q_LOGGING_CATEGORY(lcQtSerial, "sarvik.link.comm.qt")

namespace {

QSerialPort::Parity toQt(PortParity p)
{
    switch (p) {
    case PortParity::Odd:
        return QSerialPort::OddParity;
    case PortParity::Even:
        return QSerialPort::EvenParity;
    case PortParity::Mark:
        return QSerialPort::MarkParity;
    case PortParity::Space:
        return QSerialPort::SpaceParity;
    case PortParity::None:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(PortStopBits s)
{
    switch (s) {
    case PortStopBits::OneAndHalf:
#ifdef Q_OS_WIN
        return QSerialPort::OneAndHalfStop;
#else
        // POSIX knows one or two stop bits, and QSerialPort would send one for 1.5. Two
        // (which a UART makes 1.5 with five data bits) never leave the far end short of
        // the stop time it expects; the native backend does the same.
        return QSerialPort::TwoStop;
#endif
    case PortStopBits::Two:
        return QSerialPort::TwoStop;
    case PortStopBits::One:
        break;
    }
    return QSerialPort::OneStop;
}

// The errno a QSerialPort error most likely stands for, when the error string does not
// name one (the lock-file refusal, for instance).
int fallbackCode(QSerialPort::SerialPortError e)
{
    switch (e) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::UnsupportedOperationError:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

QtSerialDevice::QtSerialDevice(SerialDeviceListener& listener) : m_listener(listener)
{
    QObject::connect(&m_port, &QSerialPort::readyRead, &m_port,
                     [this] { m_listener.bytesQueued(); });
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError e) { onErrorOccurred(e); });
}

QtSerialDevice::~QtSerialDevice()
{
    // No notification may reach the listener while the port closes under the destructor.
    QObject::disconnect(&m_port, nullptr, nullptr, nullptr);
    close();
}

qintptr QtSerialDevice::handle() const
{
    return m_port.isOpen() ? qintptr(m_port.handle()) : -1;
}

void QtSerialDevice::open(const QString& path, const PortLineSettings& line)
{
    // Stored while closed; QSerialPort applies them all as part of open().
    m_port.setPortName(path);
    m_port.setBaudRate(line.baudRate);
    m_port.setParity(toQt(line.parity));
    m_port.setDataBits(QSerialPort::DataBits(line.dataBits));
    m_port.setStopBits(toQt(line.stopBits));
    m_port.setFlowControl(QSerialPort::NoFlowControl); // the agent requests none of its own
    m_port.setReadBufferSize(ReadBufSize);

    errno = 0;
    if (m_port.open(QIODevice::ReadWrite))
        return;
    const int savedErrno = errno;
    const QSerialPort::SerialPortError error = m_port.error();
    const int code = systemErrorCode(fallbackCode(error), savedErrno);
    m_port.clearError();
    // The device itself could not be had (missing, refused, busy): the open failed. Any
    // other failure came after the device was opened, from the line settings; QSerialPort
    // has closed it again either way.
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), code);
    default:
        throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), code);
    }
}

void QtSerialDevice::close()
{
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_port.clearError();
}

void QtSerialDevice::setBaudRate(int baud)
{
    if (!m_port.setBaudRate(baud))
        throwLineError();
}

void QtSerialDevice::setParity(PortParity parity)
{
    if (!m_port.setParity(toQt(parity)))
        throwLineError();
}

void QtSerialDevice::setDataBits(int bits)
{
    if (!m_port.setDataBits(QSerialPort::DataBits(bits)))
        throwLineError();
}

void QtSerialDevice::setStopBits(PortStopBits stop)
{
    if (!m_port.setStopBits(toQt(stop)))
        throwLineError();
}

int QtSerialDevice::read(char* buffer, int n)
{
    // Only what QSerialPort has already queued: read() never waits.
    const qint64 got = m_port.read(buffer, n);
    if (got < 0)
        throw ECommError(QString::fromLatin1(CommErrorText::ReadError), systemErrorCode(EIO));
    return int(got);
}

bool QtSerialDevice::write(const char* data, int n, int timeoutMs)
{
    const qint64 accepted = m_port.write(data, n);
    if (accepted < 0)
        throw ECommError(QString::fromLatin1(CommErrorText::WriteError), systemErrorCode(EIO));
    const QDeadlineTimer deadline(timeoutMs);
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return m_port.isOpen() && m_port.bytesToWrite() == 0;
}

void QtSerialDevice::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::NoError)
        qCDebug(lcQtSerial) << "port error" << error << m_port.errorString();
    // ResourceError: the device vanished (EIO from a pty whose master is gone, an adapter
    // unplugged). ReadError: a read gave end of file or failed; QSerialPort keeps its
    // notifier on then, so it would fire again and again on a dead line (the owner
    // ignores the repeats and closes the port).
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!m_port.isOpen())
        return;
    // After a hang-up a read gives end of file, and QSerialPort then reports the error
    // with whatever errno was left over, so its text may name a cause that never was.
    // The device itself is asked now, while it is still open.
    m_listener.deviceFailed(probeDeviceLoss(int(handle()), systemErrorCode(fallbackCode(error))));
}

int QtSerialDevice::systemErrorCode(int fallback, int candidate) const
{
    // QSerialPort reports a system error by its strerror text only; find its number. An
    // errno that does not match the text is stale (the lock-file refusal, for instance,
    // is no system error at all), and then the error's kind decides.
    const QString text = m_port.errorString();
    if (candidate > 0 && qt_error_string(candidate) == text)
        return candidate;
    for (int e = 1; e < 256; ++e)
        if (qt_error_string(e) == text)
            return e;
    return fallback;
}

void QtSerialDevice::throwLineError()
{
    const int code = systemErrorCode(fallbackCode(m_port.error()));
    m_port.clearError();
    throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), code);
}
