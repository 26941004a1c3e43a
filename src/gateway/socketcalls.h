#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

// The few system calls a client connection makes on its descriptor, in one place, so
// that the differences between the platforms (closesocket and WSAGetLastError on
// Windows, close and errno elsewhere; MSG_NOSIGNAL only where it exists) stay here.
namespace SocketCalls {

using Descriptor = qintptr;
constexpr Descriptor InvalidDescriptor = -1;

// Reads at most size bytes without waiting: the count read, 0 when the peer has
// closed its side, -1 on failure (lastError() tells which; wouldBlock() for "nothing
// yet").
qint64 receive(Descriptor descriptor, char* buffer, qint64 size);
// Hands bytes to the system without waiting and without raising SIGPIPE: the count
// taken, -1 on failure.
qint64 send(Descriptor descriptor, const char* bytes, qint64 size);
void close(Descriptor descriptor);
bool setNonBlocking(Descriptor descriptor);

// The error of the last failed call on this thread.
int lastError();
// Whether error only says that the call would have had to wait.
bool wouldBlock(int error);
QString errorText(int error);

// The peer's address, or a null address when the system no longer reports one (the
// peer reset the connection before it was accepted).
QHostAddress peerAddress(Descriptor descriptor);

} // namespace SocketCalls
