#pragma once

#include <sys/socket.h>
#include <unistd.h>

// A connected pair of local stream sockets, both non-blocking: the tests of the event loop
// watch fd[0] and make it ready by writing to fd[1].
struct SocketPair
{
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    void send(char c = 'x') const { [[maybe_unused]] auto n = ::write(fd[1], &c, 1); }
    void drain() const
    {
        char buf[64];
        while (::read(fd[0], buf, sizeof buf) > 0) {
        }
    }
};
