#include "floorservers.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// SIGTERM arrives as a readable descriptor, so the loops end between two events.
int terminationFd()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

void watch(int epoll, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}

void acceptAll(int epoll, int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        watch(epoll, fd);
    }
}

// Small messages on local sockets and a pty: one write takes them whole.
void sendAll(int fd, const char* data, ssize_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w <= 0) {
            if (w < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        data += w;
        n -= w;
    }
}

// The floors' loop: it ends when the benchmark asks, accepts every new client, and hands
// every other ready descriptor (clients, and `device` when there is one) to onReady,
// whose answer 0 goes on and anything else ends the loop with that code. A template, so
// that the handler is inlined: a floor costs no more than its system calls.
template <typename OnReady> int serve(int listenFd, int device, OnReady&& onReady)
{
    const int term = terminationFd();
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    watch(epoll, term);
    watch(epoll, listenFd);
    if (device >= 0)
        watch(epoll, device);
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(epoll, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == term)
                return 0;
            if (fd == listenFd)
                acceptAll(epoll, listenFd);
            else if (const int code = onReady(fd); code != 0)
                return code;
        }
    }
}

// A client's read that found its end (0) or a failure; not a read that would wait.
bool readEnded(ssize_t got)
{
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

} // namespace

int runFloorForwarder(int listenFd, const char* devicePath)
{
    const int device = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0)
        return 1;
    termios t{};
    if (::tcgetattr(device, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(device, TCSANOW, &t);
    }
    int lastClient = -1;
    char buffer[4096];
    return serve(listenFd, device, [&](int fd) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (readEnded(got)) {
                if (fd == device)
                    return 1;
                ::close(fd); // leaves the epoll set with its last descriptor
                if (fd == lastClient)
                    lastClient = -1;
            }
            return 0;
        }
        if (fd == device) {
            if (lastClient >= 0)
                sendAll(lastClient, buffer, got);
        } else {
            lastClient = fd;
            sendAll(device, buffer, got);
        }
        return 0;
    });
}

int runFixedReplyServer(int listenFd, const QByteArray& reply)
{
    char buffer[4096];
    return serve(listenFd, -1, [&](int fd) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            sendAll(fd, reply.constData(), reply.size());
        else if (readEnded(got))
            ::close(fd);
        return 0;
    });
}
