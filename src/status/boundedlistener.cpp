#include "status/boundedlistener.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

void BoundedListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_open >= MaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    // The HTTP server reads every byte that arrives and keeps a request in memory until it
    // is complete, so the bytes are counted here, ahead of it (this is connected first):
    // what a readyRead brings is what is available when it comes.
    auto received = std::make_shared<qint64>(0);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    deadline->start(RequestTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
        *received += socket->bytesAvailable();
        if (*received > MaxRequestBytes)
            socket->abort();
    });
    // An answer ends a request: the next one has its bytes and its time again.
    connect(socket, &QTcpSocket::bytesWritten, socket, [deadline, received] {
        *received = 0;
        deadline->start(RequestTimeoutMs);
    });
    addPendingConnection(socket);
}
