/*
 * Simulates the exchange end of the serial links. addLine opens pseudo-terminal pairs before
 * start. start puts every master end and an eventfd into one epoll set and spawns one thread,
 * which decodes frames per line and writes each reply back at once. Replies come from replyTo, or
 * from the codes given to setNumbers for the numbers query. Counter writes are tallied per master
 * descriptor under m_writesLock, so counterWrites can read them from another thread. stop signals
 * the eventfd and joins the thread, and the destructor stops before it closes any descriptor.
 */
#include "benchdevice.h"

#include "exchangemodel.h"

#include "link/framecodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Raw mode turns off line editing, echo and character translation, so frame bytes pass through the
// pty unchanged; a descriptor whose attributes cannot be read is left as it is.
void makeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

// Writes everything; a pty takes a frame at once, the wait is only a safety net.
void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // At most 1000 attempts with a 10 ms poll each bound the wait near ten seconds; after that, or
    // on an error other than EAGAIN or EINTR, the remaining bytes are not written.
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

} // namespace

BenchDevice::~BenchDevice()
{
    stop();
    for (const Line& l : m_lines) {
        ::close(l.master);
        ::close(l.slave);
    }
}

// Lines must be added before start, which registers only the lines present then; any failing step
// closes what was opened and returns an empty path.
QString BenchDevice::addLine()
{
    Line line;
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0)
        return {};
    char name[128] = {};
    if (::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0 ||
        ::ptsname_r(line.master, name, sizeof name) != 0) {
        ::close(line.master);
        return {};
    }
    line.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0) {
        ::close(line.master);
        return {};
    }
    line.path = QString::fromLocal8Bit(name);
    // Both ends are made raw, and only the master is then made non-blocking, because the serving
    // thread reads it until it would block.
    makeRaw(line.master);
    makeRaw(line.slave);
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    m_lines.push_back(line);
    return QString::fromLocal8Bit(name);
}

// The reply header is result 0 followed by the request's object and index, copied only from
// requests of at least three bytes. Example: the write 01 03 05 01 02 03 04 gets just 00 03 05,
// because only op 0 gets data appended.
QByteArray BenchDevice::replyTo(const QByteArray& request)
{
    QByteArray reply(3, '\0');
    if (request.size() >= 3) {
        reply[1] = request[1];
        reply[2] = request[2];
    }
    // An empty request counts as op 0, object 0, and so gets the eight data bytes.
    const uint8_t op = request.isEmpty() ? 0 : uint8_t(request[0]);
    const uint8_t object = request.size() > 1 ? uint8_t(request[1]) : 0;
    if (op == 0 && object == 14)
        reply.append("\x02\x00\x01\x02\x00\x02", 6);
    else if (op == 0 && object == 1)
        // A TRAP record for an external address: every TRAP query the agent sends is a
        // mail for its mail library (the mail phase polls them every 100 ms).
        reply.append("Vbench@example.cz\nPorucha\nLinka 21 mimo provoz");
    else if (op == 0)
        reply.append("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    return reply;
}

// Concatenates each number's codes in list order; an empty list gives an empty array, which leaves
// reply to replyTo.
QByteArray BenchDevice::numberCodes(const QStringList& numbers)
{
    QByteArray codes;
    for (const QString& number : numbers)
        codes += ExchangeModel::digitCodes(number); // as the exchange simulator codes them
    return codes;
}

// With numbers set, op 0 on object 14 is answered with 00, the request's object and index (shorter
// if the request is), then the codes; every other request goes to replyTo.
QByteArray BenchDevice::reply(const QByteArray& request) const
{
    if (!m_numbers.isEmpty() && request.size() >= 2 && request[0] == 0 && request[1] == 14)
        return QByteArray(1, '\0') + request.mid(1, 2) + m_numbers;
    return replyTo(request);
}

// Finds the line by path, then its tally by master descriptor; an unknown path, or a line with no
// counter write yet, gives zero counts and an empty last.
BenchDevice::CounterWrites BenchDevice::counterWrites(const QString& line) const
{
    std::lock_guard<std::mutex> lock(m_writesLock);
    for (const Line& l : m_lines)
        if (l.path == line) {
            const auto it = m_writes.find(l.master);
            return it == m_writes.end() ? CounterWrites{} : it->second;
        }
    return {};
}

// Returns false when epoll or the eventfd cannot be made. The eventfd is registered like the
// lines, and run returns as soon as it is readable.
bool BenchDevice::start()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    for (const Line& l : m_lines) {
        ev.data.fd = l.master;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, l.master, &ev);
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void BenchDevice::stop()
{
    // exchange makes stop idempotent: a stop without start, or the destructor's call after an
    // explicit stop, returns here without touching descriptors.
    if (!m_running.exchange(false))
        return;
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes epoll_wait at once instead of at its
    // one-second time-out.
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_epoll);
    ::close(m_wake);
}

void BenchDevice::run()
{
    // One FrameReceiver per line, made on the line's first data, so a frame split over reads is
    // put back together per descriptor.
    std::map<int, FrameReceiver> receivers;
    char buffer[4096];
    epoll_event events[16];
    while (m_running) {
        const int n = ::epoll_wait(m_epoll, events, 16, 1000);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake)
                return;
            // Reads until the master would block or fails, draining everything epoll reported.
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (const Frame& f : receivers[fd].feed(QByteArrayView(buffer, got))) {
                    // A write (op 1) of object 17 carries counters from byte 3. changed counts
                    // writes that differ from the previous one, so the first write counts as
                    // changed unless its counters are empty.
                    if (f.payload.size() >= 3 && f.payload[0] == 1 && f.payload[1] == 17) {
                        std::lock_guard<std::mutex> lock(m_writesLock);
                        CounterWrites& w = m_writes[fd];
                        ++w.count;
                        if (f.payload.mid(3) != w.last)
                            ++w.changed;
                        w.last = f.payload.mid(3);
                    }
                    // Every decoded frame, counter writes included, is answered under its own
                    // sequence number.
                    writeAll(fd, encodeFrame(f.seq, reply(f.payload)));
                }
            }
        }
    }
}
