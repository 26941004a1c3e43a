#include "link/unixserialdevice.h"

#ifndef Q_OS_WIN

#include "core/descriptorwatch.h"
#include "link/ecommerror.h"
#include "link/linuxlinespeed.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUnixSerial, "sarvik.link.comm.unix")

namespace {

// The B constant of a rate the C library knows; 0 for any other rate.
speed_t standardSpeed(int baud)
{
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
#ifdef B460800
    case 460800:
        return B460800;
#endif
#ifdef B500000
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 2500000:
        return B2500000;
    case 3000000:
        return B3000000;
    case 3500000:
        return B3500000;
    case 4000000:
        return B4000000;
#endif
    default:
        return 0;
    }
}

void putParity(termios& t, PortParity parity)
{
    // Characters with a parity error are dropped by the driver (IGNPAR); the frame's
    // CRC is what tells a damaged frame anyway.
    t.c_iflag &= ~tcflag_t(PARMRK | INPCK);
    t.c_iflag |= IGNPAR;
    t.c_cflag &= ~tcflag_t(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    switch (parity) {
    case PortParity::None:
        break;
    case PortParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case PortParity::Even:
        t.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    // Mark and space: the parity bit is fixed, PARODD chooses which (CMSPAR, "stick
    // parity").
    case PortParity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case PortParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#else
    case PortParity::Mark:
    case PortParity::Space:
        break;
#endif
    }
}

void putDataBits(termios& t, int bits)
{
    t.c_cflag &= ~tcflag_t(CSIZE);
    switch (bits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
}

void putStopBits(termios& t, PortStopBits stop)
{
    // POSIX has one or two stop bits. 1.5 is sent as two: the far end never gets less
    // stop time than it expects (a UART sends 1.5 for two with five data bits).
    if (stop == PortStopBits::One)
        t.c_cflag &= ~tcflag_t(CSTOPB);
    else
        t.c_cflag |= CSTOPB;
}

// Raw mode without flow control: bytes pass unchanged both ways, read() returns what is
// there.
void putRaw(termios& t)
{
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
#ifdef CRTSCTS
    t.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Puts a standard rate into t; false when the rate needs setCustomSpeed after the
// settings are applied.
bool putSpeed(termios& t, int baud)
{
    const speed_t code = standardSpeed(baud);
    if (code != 0)
        return ::cfsetspeed(&t, code) == 0;
#ifdef __linux__
    return false;
#else
    // The BSDs take the rate itself.
    return ::cfsetspeed(&t, speed_t(baud)) == 0;
#endif
}

// Applies a rate no B constant names; 0 or the system's error number.
int setCustomSpeed(int fd, int baud)
{
#ifdef __linux__
    return setLinuxLineSpeed(fd, baud);
#else
    Q_UNUSED(fd);
    Q_UNUSED(baud);
    return EINVAL;
#endif
}

ssize_t writeRetrying(int fd, const char* data, size_t n)
{
    for (;;) {
        const ssize_t w = ::write(fd, data, n);
        if (w >= 0 || errno != EINTR)
            return w;
    }
}

} // namespace

UnixSerialDevice::UnixSerialDevice(SerialDeviceListener& listener) : m_listener(listener) {}

UnixSerialDevice::~UnixSerialDevice()
{
    close();
}

QString UnixSerialDevice::lockFilePath(const QString& path)
{
    // The folders and their order are QSerialPort's: a lock is only worth something
    // where the other programs look for it.
    static const QStringList folders = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(u'/', u'_');
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (!folder.isEmpty() && info.isDir() && info.isReadable() && info.isWritable())
            return folder + QStringLiteral("/LCK..") + name;
    }
    return QString();
}

void UnixSerialDevice::open(const QString& path, const PortLineSettings& line)
{
    close();
    m_failed = false;

    // The lock first, as QSerialPort takes it: a device another program (or another
    // component of this one) holds is never opened, so its line settings stay as they are.
    const QString lockPath = lockFilePath(path);
    if (lockPath.isEmpty()) {
        qCWarning(lcUnixSerial) << "no folder for a lock file; only the device's exclusive mode"
                                << "keeps other programs off" << path;
    } else {
        auto lock = std::make_unique<QLockFile>(lockPath);
        // Stale only when its owner is gone, never by age: the agent holds a port for months.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
        } else if (lock->error() == QLockFile::LockFailedError) {
            throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), EBUSY);
        } else {
            qCWarning(lcUnixSerial) << "lock file" << lockPath << "cannot be made;"
                                    << "only the device's exclusive mode keeps other programs off";
        }
    }

    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        m_lock.reset();
        throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), code);
    }
    m_fd = fd;

    // A device that is no terminal (ENOTTY) or refuses the format: the open fails and the
    // device is closed again; the settings it had are put back when they were read.
    if (::tcgetattr(fd, &m_saved) != 0) {
        const int code = errno;
        ::close(fd);
        m_fd = -1;
        m_lock.reset();
        throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), code);
    }
    termios t = m_saved;
    putRaw(t);
    putDataBits(t, line.dataBits);
    putParity(t, line.parity);
    putStopBits(t, line.stopBits);
    const bool standard = putSpeed(t, line.baudRate);
    int code = 0;
    if (line.baudRate <= 0)
        code = EINVAL;
    else if (::tcsetattr(fd, TCSANOW, &t) != 0)
        code = errno;
    else if (!standard)
        code = setCustomSpeed(fd, line.baudRate);
    if (code != 0) {
        releaseDevice();
        throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), code);
    }
    // Refuses further opens of the device by anybody but root while it is open here.
    ::ioctl(fd, TIOCEXCL);

    m_readWatch = std::make_unique<DescriptorWatch>(fd, DescriptorWatch::Kind::Read,
                                                    [this] { onReadable(); });
    m_writeWatch = std::make_unique<DescriptorWatch>(fd, DescriptorWatch::Kind::Write,
                                                     [this] { onWritable(); });
    m_writeWatch->setEnabled(false);
}

void UnixSerialDevice::close()
{
    if (m_fd < 0)
        return;
    // A watch's function may be the one closing the device (a receive handler that
    // reopens the port): a watch is never destroyed inside its own function, so it is
    // switched off here and destroyed once the event loop is back.
    m_readWatch->setEnabled(false);
    m_writeWatch->setEnabled(false);
    if (m_inWatch > 0) {
        std::shared_ptr<DescriptorWatch> readWatch(std::move(m_readWatch));
        std::shared_ptr<DescriptorWatch> writeWatch(std::move(m_writeWatch));
        QTimer::singleShot(0, [readWatch, writeWatch] {});
    }
    m_readWatch.reset();
    m_writeWatch.reset();
    releaseDevice();
    // Both directions' queues go with the device, an unfinished write's bytes included.
    m_rxBegin = m_rxEnd = 0;
    m_unsent.clear();
}

void UnixSerialDevice::releaseDevice()
{
    // Exclusive mode outlives the descriptor while anybody else holds the device open, so
    // it is ended first; then the settings found at the open are put back. Both fail
    // harmlessly on a device that is gone.
    ::ioctl(m_fd, TIOCNXCL);
    ::tcsetattr(m_fd, TCSANOW, &m_saved);
    ::close(m_fd);
    m_fd = -1;
    // The lock goes after the device, so nobody opens it while it is still ours.
    m_lock.reset();
}

void UnixSerialDevice::throwLineError(int code) const
{
    throw ECommError(QString::fromLatin1(CommErrorText::DataControlBlock), code);
}

namespace {

// Reads the open device's settings, lets edit change them and applies them; the system's
// error number, or 0.
template <typename Edit> int changeLine(int fd, Edit edit)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return errno;
    edit(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    return 0;
}

} // namespace

void UnixSerialDevice::setBaudRate(int baud)
{
    if (baud <= 0)
        throwLineError(EINVAL);
    bool standard = true;
    int code = changeLine(m_fd, [&](termios& t) { standard = putSpeed(t, baud); });
    if (code == 0 && !standard)
        code = setCustomSpeed(m_fd, baud);
    if (code != 0)
        throwLineError(code);
}

void UnixSerialDevice::setParity(PortParity parity)
{
    if (const int code = changeLine(m_fd, [&](termios& t) { putParity(t, parity); }))
        throwLineError(code);
}

void UnixSerialDevice::setDataBits(int bits)
{
    if (const int code = changeLine(m_fd, [&](termios& t) { putDataBits(t, bits); }))
        throwLineError(code);
    // tcsetattr succeeds when any part of the change was made; a device that keeps its
    // own word size (a pseudo-terminal is always 8 bits) is told by reading it back.
    termios now{};
    termios wanted{};
    putDataBits(wanted, bits);
    if (::tcgetattr(m_fd, &now) != 0)
        throwLineError(errno);
    if ((now.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE))
        throwLineError(EINVAL);
}

void UnixSerialDevice::setStopBits(PortStopBits stop)
{
    if (const int code = changeLine(m_fd, [&](termios& t) { putStopBits(t, stop); }))
        throwLineError(code);
}

void UnixSerialDevice::onReadable()
{
    ++m_inWatch;
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_inWatch};

    if (m_rxBegin > 0 && m_rxEnd == ReadBufSize) {
        std::memmove(m_rx.data(), m_rx.data() + m_rxBegin, size_t(m_rxEnd - m_rxBegin));
        m_rxEnd -= m_rxBegin;
        m_rxBegin = 0;
    }
    if (m_rxEnd == ReadBufSize) {
        // Nobody has taken the bytes read so far: the system keeps the rest until read()
        // makes room and switches the watch on again.
        m_readWatch->setEnabled(false);
        return;
    }
    const ssize_t got = ::read(m_fd, m_rx.data() + m_rxEnd, size_t(ReadBufSize - m_rxEnd));
    if (got > 0) {
        m_rxEnd += int(got);
        m_listener.bytesQueued();
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of file (a hung-up line) or a failing device: it will not work again.
    fail(got == 0 ? EIO : errno);
}

int UnixSerialDevice::read(char* buffer, int n)
{
    if (m_fd < 0)
        throw ECommError(QString::fromLatin1(CommErrorText::ReadError), EBADF);
    const int k = std::min(n, m_rxEnd - m_rxBegin);
    if (k <= 0)
        return 0;
    std::memcpy(buffer, m_rx.data() + m_rxBegin, size_t(k));
    m_rxBegin += k;
    if (m_rxBegin == m_rxEnd)
        m_rxBegin = m_rxEnd = 0;
    if (!m_failed)
        m_readWatch->setEnabled(true);
    return k;
}

bool UnixSerialDevice::write(const char* data, int n, int timeoutMs)
{
    if (m_fd < 0)
        throw ECommError(QString::fromLatin1(CommErrorText::WriteError), EBADF);
    if (m_failed)
        return false;
    if (m_unsent.isEmpty()) {
        // The usual case: the line takes the whole frame at once, no wait at all.
        const ssize_t w = writeRetrying(m_fd, data, size_t(n));
        if (w == n)
            return true;
        if (w < 0 && errno != EAGAIN) {
            fail(errno);
            return false;
        }
        const int taken = w < 0 ? 0 : int(w);
        m_unsent.append(data + taken, n - taken);
    } else {
        // Bytes of an earlier write are still waiting: these go behind them.
        m_unsent.append(data, n);
    }

    // The one bounded wait on the event loop: for the line to take the rest.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (!flushUnsent())
            return false;
        if (m_unsent.isEmpty()) {
            m_writeWatch->setEnabled(false);
            return true;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(left, 60000)));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
            fail(EIO);
            return false;
        }
    }
    // Not taken in time: the rest goes out from the event loop when the line drains.
    m_writeWatch->setEnabled(true);
    return false;
}

bool UnixSerialDevice::flushUnsent()
{
    qsizetype done = 0;
    while (done < m_unsent.size()) {
        const ssize_t w =
            writeRetrying(m_fd, m_unsent.constData() + done, size_t(m_unsent.size() - done));
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno != EAGAIN) {
            fail(errno);
            return false;
        }
        break;
    }
    m_unsent.remove(0, done);
    return true;
}

void UnixSerialDevice::onWritable()
{
    ++m_inWatch;
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_inWatch};

    if (flushUnsent() && m_unsent.isEmpty())
        m_writeWatch->setEnabled(false);
}

void UnixSerialDevice::fail(int code)
{
    // Level-triggered watches would fire again and again on a dead line.
    m_readWatch->setEnabled(false);
    m_writeWatch->setEnabled(false);
    if (m_failed)
        return;
    m_failed = true;
    m_listener.deviceFailed(probeDeviceLoss(m_fd, code));
}

#endif
