/*
 * Implements the descriptor calls twice, once on Winsock and once on POSIX, chosen at compile
 * time; peerAddress is shared and differs only in the types getpeername takes. On POSIX each
 * receive and send passes MSG_DONTWAIT itself, while on Windows not waiting rests on
 * setNonBlocking alone.
 */
#include "gateway/socketcalls.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace SocketCalls {

#ifdef Q_OS_WIN

qint64 receive(Descriptor descriptor, char* buffer, qint64 size)
{
    return ::recv(SOCKET(descriptor), buffer, int(size), 0);
}

qint64 send(Descriptor descriptor, const char* bytes, qint64 size)
{
    // Windows raises no signal for a closed peer.
    return ::send(SOCKET(descriptor), bytes, int(size), 0);
}

void close(Descriptor descriptor)
{
    ::closesocket(SOCKET(descriptor));
}

bool setNonBlocking(Descriptor descriptor)
{
    u_long on = 1;
    return ::ioctlsocket(SOCKET(descriptor), FIONBIO, &on) == 0;
}

int lastError()
{
    return ::WSAGetLastError();
}

bool wouldBlock(int error)
{
    // WSAEINTR counts as "would block" just as EINTR does elsewhere, so the caller simply tries
    // again at its next notification.
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

QString errorText(int error)
{
    return QStringLiteral("WSA error %1").arg(error);
}

#else

qint64 receive(Descriptor descriptor, char* buffer, qint64 size)
{
    // MSG_DONTWAIT keeps this call from waiting even when setNonBlocking failed on the descriptor.
    return ::recv(int(descriptor), buffer, size_t(size), MSG_DONTWAIT);
}

qint64 send(Descriptor descriptor, const char* bytes, qint64 size)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE,
    // which would end the process by default.
    return ::send(int(descriptor), bytes, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void close(Descriptor descriptor)
{
    ::close(int(descriptor));
}

bool setNonBlocking(Descriptor descriptor)
{
    const int flags = ::fcntl(int(descriptor), F_GETFL);
    // The current flags are read first, so O_NONBLOCK is added without clearing the others; a
    // failed read returns false before any write.
    return flags >= 0 && ::fcntl(int(descriptor), F_SETFL, flags | O_NONBLOCK) == 0;
}

int lastError()
{
    return errno;
}

bool wouldBlock(int error)
{
    // An interrupted call is tried again at the next notification, as a call that would
    // have waited is.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#endif

QHostAddress peerAddress(Descriptor descriptor)
{
    // sockaddr_storage has room for both IPv4 and IPv6 peers; a failing getpeername gives a null
    // QHostAddress.
    sockaddr_storage peer{};
#ifdef Q_OS_WIN
    int size = sizeof peer;
    if (::getpeername(SOCKET(descriptor), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
#else
    socklen_t size = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
#endif
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
}

} // namespace SocketCalls
