#include "link/unixserialdevice.h"

#ifndef Q_OS_WIN

#include "core/descriptorwatch.h"
#include "link/ecommerror.h"
#include "link/linuxlinespeed.h"
#include "link/termiosline.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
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

void UnixSerialDevice::open(const QString& path, const PortLineSettings& line)
{
    close();
    m_failed = false;

    // The lock first, as QSerialPort takes it: a device another program (or another
    // component of this one) holds is never opened, so its line settings stay as they are.
    switch (m_lock.take(path)) {
    case DeviceLock::Result::Taken:
        break;
    case DeviceLock::Result::Busy:
        throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), EBUSY);
    case DeviceLock::Result::NoFolder:
        qCWarning(lcUnixSerial) << "no folder for a lock file; only the device's exclusive mode"
                                << "keeps other programs off" << path;
        break;
    case DeviceLock::Result::NotMade:
        qCWarning(lcUnixSerial) << "lock file" << DeviceLock::pathFor(path) << "cannot be made;"
                                << "only the device's exclusive mode keeps other programs off";
        break;
    }

    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        m_lock.release();
        throw ECommError(QString::fromLatin1(CommErrorText::AccessDevice), code);
    }
    m_fd = fd;

    // A device that is no terminal (ENOTTY) or refuses the format: the open fails and the
    // device is closed again; the settings it had are put back when they were read.
    if (::tcgetattr(fd, &m_saved) != 0) {
        const int code = errno;
        ::close(fd);
        m_fd = -1;
        m_lock.release();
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
    WriteQueue::Owner& queueOwner = *this;
    m_out = std::make_unique<WriteQueue>(fd, queueOwner);
}

void UnixSerialDevice::close()
{
    if (m_fd < 0)
        return;
    // A watch's function may be the one closing the device (a receive handler that
    // reopens the port): a watch is never destroyed inside its own function, so it is
    // switched off here and destroyed once the event loop is back.
    // Both directions' queues go with the device, an unfinished write's bytes included.
    m_readWatch->setEnabled(false);
    m_out->clear();
    if (m_inWatch > 0) {
        std::shared_ptr<DescriptorWatch> readWatch(std::move(m_readWatch));
        std::shared_ptr<WriteQueue> out(std::move(m_out));
        QTimer::singleShot(0, [readWatch, out] {});
    }
    m_readWatch.reset();
    m_out.reset();
    releaseDevice();
    m_rxBegin = m_rxEnd = 0;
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
    m_lock.release();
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
    // The usual case: the line takes the whole frame at once, no wait at all. Bytes of an
    // earlier write still waiting: these go behind them.
    if (m_out->send(QByteArrayView(data, n)) < 0) {
        fail(m_writeError);
        return false;
    }
    if (m_out->isEmpty())
        return true;

    // The one bounded wait on the event loop: for the line to take the rest.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (m_out->flush() < 0) {
            fail(m_writeError);
            return false;
        }
        if (m_out->isEmpty())
            return true;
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
    // Not taken in time: the rest goes out from the event loop when the line drains (the
    // queue's write watch).
    return false;
}

qint64 UnixSerialDevice::writeSome(const char* data, qint64 size)
{
    const ssize_t w = writeRetrying(m_fd, data, size_t(size));
    if (w >= 0)
        return w;
    if (errno == EAGAIN)
        return 0;
    m_writeError = errno;
    return -1;
}

void UnixSerialDevice::writeFailed()
{
    ++m_inWatch;
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_inWatch};
    fail(m_writeError);
}

void UnixSerialDevice::fail(int code)
{
    // Level-triggered watches would fire again and again on a dead line.
    m_readWatch->setEnabled(false);
    m_out->stopWatch();
    if (m_failed)
        return;
    m_failed = true;
    m_listener.deviceFailed(probeDeviceLoss(m_fd, code));
}

#endif
