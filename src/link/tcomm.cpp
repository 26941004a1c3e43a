#include "link/tcomm.h"

#include "link/devicelossreason.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#ifndef Q_OS_WIN
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

Q_LOGGING_CATEGORY(lcComm, "sarvik.link.comm")

namespace {

#ifndef Q_OS_WIN
// Whether the process may use the group's devices: its effective or a supplementary group.
bool processInGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    groups.resize(size_t(std::max(::getgroups(n, groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The group that owns the device, when it is dialout and the process is not in it.
bool missingDialout(const QString& path)
{
    struct stat st; // filled by a successful stat()
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const struct group* owner = ::getgrgid(st.st_gid);
    return owner && qstrcmp(owner->gr_name, "dialout") == 0 && !processInGroup(st.st_gid);
}
#endif

} // namespace

TComm::TComm(QObject* parent) : TComm(defaultSerialBackend(), parent) {}

TComm::TComm(SerialBackend backend, QObject* parent)
    : QObject(parent), m_device(makeSerialDevice(backend, *this))
{
}

TComm::~TComm()
{
    Close();
}

QString TComm::systemPath(const QString& deviceName)
{
#ifdef Q_OS_WIN
    // QSerialPort opens "COM2" (and "\\.\COM12") itself.
    return deviceName;
#else
    static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(deviceName);
    if (m.hasMatch()) {
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    if (deviceName.startsWith(u'/') || deviceName.startsWith(u"./") ||
        deviceName.startsWith(u"../"))
        return deviceName;
    return QStringLiteral("/dev/") + deviceName;
#endif
}

QString TComm::describeFailure(const QString& deviceName, const ECommError& error)
{
    const QString path = systemPath(deviceName);
    QString line = QStringLiteral("Sériový port %1 nelze otevřít: ").arg(path);
    line += error.code() > 0 ? qt_error_string(error.code()) : error.message().trimmed();
#ifndef Q_OS_WIN
    if ((error.code() == EACCES || error.code() == EPERM) && missingDialout(path))
        line += QStringLiteral("; proces není členem skupiny dialout, které zařízení patří");
#endif
    return line;
}

QString TComm::failureReason(const QString& deviceName, const ECommError& error)
{
    const QString path = systemPath(deviceName);
    const int code = error.code();
#ifndef Q_OS_WIN
    if ((code == EACCES || code == EPERM) && missingDialout(path))
        return QStringLiteral("uživatel není ve skupině dialout, které patří zařízení %1")
            .arg(path);
    switch (code) {
    case ENOENT:
        return QStringLiteral("zařízení %1 neexistuje").arg(path);
    case EACCES:
    case EPERM:
        return QStringLiteral("přístup k zařízení %1 odepřen").arg(path);
    case EBUSY:
        return QStringLiteral("zařízení %1 je obsazeno jiným programem").arg(path);
    default:
        break;
    }
    if (code > 0)
        return QStringLiteral("zařízení %1: %2 (chyba %3)")
            .arg(path, systemErrorText(code))
            .arg(code);
#endif
    // The component's own texts (an open port, a path that is no device, line settings
    // the device refused), told by the start of the message.
    const QString message = error.message();
    const auto is = [&](const char* text) { return message.startsWith(QLatin1String(text)); };
    if (is(CommErrorText::PortAssigned))
        return QStringLiteral("port je již otevřen");
    // Open refuses, before it opens anything, a path that is no character device.
    if (is(CommErrorText::InvalidHandle))
        return QStringLiteral("%1 není zařízení, ale soubor nebo složka").arg(path);
    if (is(CommErrorText::DataControlBlock))
        return QStringLiteral("zařízení %1 nepřijalo nastavení linky").arg(path);
    return QStringLiteral("zařízení %1: %2").arg(path, message.trimmed());
}

void TComm::setDeviceName(const QString& name)
{
    if (name == m_settings.deviceName)
        return;
    if (IsOpen() && systemPath(name) != systemPath(m_settings.deviceName))
        throw ECommError(QString::fromLatin1(CommErrorText::PortAssigned), -1);
    m_settings.deviceName = name;
}

void TComm::setBaudRate(int baud)
{
    if (IsOpen())
        m_device->setBaudRate(baud);
    m_settings.baudRate = baud;
}

void TComm::setParity(PortParity parity)
{
    if (IsOpen())
        m_device->setParity(parity);
    m_settings.parity = parity;
}

void TComm::setDatabits(int bits)
{
    // POSIX termios (and QSerialPort) knows 5 to 8 data bits only.
    if (bits < 5 || bits > 8)
        throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), EINVAL);
    if (IsOpen())
        m_device->setDataBits(bits);
    m_settings.dataBits = bits;
}

void TComm::setStopbits(PortStopBits stop)
{
    if (IsOpen())
        m_device->setStopBits(stop);
    m_settings.stopBits = stop;
}

bool TComm::IsOpen() const
{
    return m_device->isOpen();
}

void TComm::Open()
{
    if (IsOpen())
        throw ECommError(QString::fromLatin1(CommErrorText::PortAssigned), -1);

    const QString path = systemPath(m_settings.deviceName);
#ifndef Q_OS_WIN
    // A path that is not a character device is refused; we look before opening, so a
    // regular file or a directory is never opened at all. (Windows opens only
    // communication devices by their names, so there is nothing to look at there.)
    struct stat st; // filled by a successful stat()
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), errno);
    if (!S_ISCHR(st.st_mode))
        throw ECommError(QString::fromLatin1(CommErrorText::InvalidHandle), -1);
#endif

    m_losing = false;
    m_rxDeferred = false;
    m_device->open(path, m_settings);
}

void TComm::Close()
{
    if (!m_device->isOpen())
        return;
    // Drops both queues, an unfinished write included.
    m_device->close();
    m_rxDeferred = false;
}

int TComm::Read(char* buffer, int n)
{
    if (!IsOpen())
        throw ECommError(QString::fromLatin1(CommErrorText::ReadError), EBADF);
    if (n <= 0)
        return 0;
    return m_device->read(buffer, n);
}

int TComm::Write(const char* data, int n)
{
    if (!IsOpen())
        throw ECommError(QString::fromLatin1(CommErrorText::WriteError), EBADF);
    if (n <= 0)
        return 0;
    // Writes that never complete must not pile up without bound.
    const qint64 unsent = m_device->bytesToWrite();
    if (unsent > WriteBufSize) {
        if (!m_dropping)
            qCWarning(lcComm) << "line not draining:" << unsent
                              << "bytes unsent; writes are dropped until it drains";
        m_dropping = true;
        return -1;
    }
    m_dropping = false;

    // A device may read while it waits (QSerialPort does); the receive event must not
    // run inside a write, so it is held until the write is over.
    m_inWrite = true;
    struct Guard
    {
        TComm* self;
        ~Guard()
        {
            self->m_inWrite = false;
            if (self->m_rxDeferred) {
                self->m_rxDeferred = false;
                QMetaObject::invokeMethod(self, &TComm::emitRxChar, Qt::QueuedConnection);
            }
        }
    } guard{this};

    return m_device->write(data, n, WriteTimeout) ? n : -1;
}

void TComm::bytesQueued()
{
    if (m_inWrite) {
        m_rxDeferred = true;
        return;
    }
    emitRxChar();
}

void TComm::emitRxChar()
{
    if (!IsOpen() || m_losing)
        return;
    const qint64 count = m_device->bytesAvailable();
    if (count <= 0)
        return;
    // Handlers catch their own errors (no exception may leave a slot); this is the last
    // guard, so that the receive path stays alive whatever a handler lets through.
    try {
        emit RxChar(int(count));
    } catch (const std::exception& e) {
        qCWarning(lcComm) << "receive handler failed:" << e.what();
    } catch (...) {
        qCWarning(lcComm) << "receive handler failed";
    }
}

void TComm::deviceFailed(const DeviceLossCause& cause)
{
    if (!IsOpen() || m_losing)
        return;
    m_losing = true;
    m_lossReason = deviceLossReason(cause);
    // Closed from the event loop, not from inside the device's own read, write or wait.
    QMetaObject::invokeMethod(this, &TComm::handleLoss, Qt::QueuedConnection);
}

void TComm::handleLoss()
{
    if (!m_losing)
        return;
    const bool wasOpen = IsOpen();
    Close();
    m_losing = false;
    if (wasOpen) {
        qCWarning(lcComm) << "device lost:" << m_settings.deviceName << m_lossReason;
        emit deviceLost(m_lossReason);
    }
}
