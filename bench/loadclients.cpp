#include "loadclients.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Monotonic, so clock adjustments during a run cannot distort an elapsed time.
int64_t nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

sockaddr_in localAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Clamped at 0 so a passed deadline gives poll a zero time-out, not a negative one that would wait
// without end; 1.9 ms left truncates to 1.
int remainingMs(int64_t deadline)
{
    return int(std::max<int64_t>(0, (deadline - nowNs()) / 1000000));
}

} // namespace

// A non-blocking connect returns EINPROGRESS; writability within timeoutMs and an SO_ERROR of 0
// then mean it succeeded, and anything else closes the socket and gives -1.
int connectLocal(uint16_t port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = localAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

// The deadline restarts with each request. A short or failed send, a closed peer, a recv error or
// a poll time-out each count as timedOut and end the run.
RoundTripStats roundTrips(int fd, int count, const std::function<Exchange(int)>& exchangeFor,
                          std::vector<int64_t>* latencies, int timeoutMs)
{
    RoundTripStats stats;
    char buffer[4096];
    for (int i = 0; i < count; ++i) {
        const Exchange x = exchangeFor(i);
        const int64_t start = nowNs();
        const int64_t deadline = start + int64_t(timeoutMs) * 1000000;
        if (::send(fd, x.request.constData(), size_t(x.request.size()), MSG_NOSIGNAL) !=
            x.request.size()) {
            ++stats.timedOut;
            return stats;
        }
        QByteArray got;
        // Reads until got holds at least as many bytes as the expected reply; surplus bytes stay
        // in got and make the comparison fail.
        while (got.size() < x.reply.size()) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.append(buffer, n);
                // The busy reply is two bytes and never the start of an answer.
                if (got.size() == 2 && uint8_t(got[0]) == 255 && x.reply.size() > 2 &&
                    uint8_t(x.reply[0]) != 255)
                    break;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ++stats.timedOut;
                return stats;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
                ++stats.timedOut;
                return stats;
            }
        }
        // The time includes the send, and only replies that match are added to latencies.
        const int64_t elapsed = nowNs() - start;
        if (got == x.reply) {
            ++stats.ok;
            if (latencies)
                latencies->push_back(elapsed);
        } else if (got.size() == 2 && uint8_t(got[0]) == 255) {
            ++stats.busy;
        } else {
            ++stats.wrong;
        }
    }
    return stats;
}

// All clients connect first. If any connect fails, nothing is sent and the rate is 0. Each client
// then keeps exactly one request outstanding, resent once its reply length is reached.
double closedLoopRate(uint16_t port, int clients, const Exchange& exchange, int total,
                      int timeLimitMs, int* wrong)
{
    struct Client
    {
        int fd = -1;
        QByteArray got;
    };
    std::vector<Client> list(static_cast<size_t>(clients));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].fd = connectLocal(port);
        if (list[i].fd < 0)
            break;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The epoll data carries the client's index, so an event leads straight to that client's
        // buffer.
        ev.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, list[i].fd, &ev);
    }
    double rate = 0;
    int done = 0;
    const int64_t start = nowNs();
    const int64_t deadline = start + int64_t(timeLimitMs) * 1000000;
    bool ok = std::all_of(list.begin(), list.end(), [](const Client& c) { return c.fd >= 0; });
    for (Client& c : list)
        if (ok && ::send(c.fd, exchange.request.constData(), size_t(exchange.request.size()),
                         MSG_NOSIGNAL) != exchange.request.size())
            ok = false;
    char buffer[4096];
    epoll_event events[256];
    // Stops on the first client failure. done is checked only between batches, so it can pass
    // total by the rest of one batch.
    while (ok && done < total && nowNs() < deadline) {
        const int n = ::epoll_wait(epoll, events, 256, remainingMs(deadline));
        for (int k = 0; k < n; ++k) {
            Client& c = list[events[k].data.u64];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    ok = false;
                continue;
            }
            c.got.append(buffer, got);
            if (c.got.size() < exchange.reply.size())
                continue;
            // A wrong reply still counts toward done and the rate.
            if (c.got != exchange.reply && wrong)
                ++*wrong;
            c.got.clear();
            ++done;
            if (::send(c.fd, exchange.request.constData(), size_t(exchange.request.size()),
                       MSG_NOSIGNAL) != exchange.request.size())
                ok = false;
        }
    }
    const int64_t elapsed = nowNs() - start;
    // Replies over all the time since the first send: 30000 replies in 1.5 s give 20000/s. Any
    // failure gives 0, even if replies came.
    if (ok && done > 0)
        rate = double(done) / (double(elapsed) / 1e9);
    for (Client& c : list)
        if (c.fd >= 0)
            ::close(c.fd);
    ::close(epoll);
    return rate;
}

// Issues all connects before waiting on any, then polls the pending ones in slices of at most 100
// ms. A socket reporting POLLOUT, POLLERR or POLLHUP is kept if SO_ERROR is 0 and closed
// otherwise; those still pending at the deadline are closed.
std::vector<int> openIdle(uint16_t port, int count, int timeLimitMs)
{
    std::vector<int> fds;
    std::vector<int> pending;
    const int64_t deadline = nowNs() + int64_t(timeLimitMs) * 1000000;
    const sockaddr_in a = localAddress(port);
    // All connects at once, as a burst of workstations starting would do.
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket or connect failure stops further connects, so fewer than count may be tried.
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            break;
        }
        pending.push_back(fd);
    }
    while (!pending.empty() && nowNs() < deadline) {
        std::vector<pollfd> polls;
        for (int fd : pending)
            polls.push_back({fd, POLLOUT, 0});
        if (::poll(polls.data(), polls.size(), std::min(remainingMs(deadline), 100)) < 0)
            break;
        std::vector<int> still;
        for (const pollfd& p : polls) {
            if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                still.push_back(p.fd);
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error == 0)
                fds.push_back(p.fd);
            else
                ::close(p.fd);
        }
        pending.swap(still);
    }
    for (int fd : pending)
        ::close(fd);
    return fds;
}

void closeAll(std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

// Takes values by copy because nth_element reorders them. k = p·n clamped to n−1: of 100 values, p
// 0.5 gives the 51st smallest and p 0.99 the largest. Empty input gives 0.
int64_t percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    const size_t k = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(k), values.end());
    return values[k];
}
