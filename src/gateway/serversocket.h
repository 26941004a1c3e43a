#pragma once

#include "gateway/accesslist.h"
#include "gateway/refusalthrottle.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>

class EventLog;
class QTcpServer;
class QTcpSocket;

// The listening socket ServerSocket1 and the register of its client connections. A client
// is known by its socket handle (the connection's descriptor) while it is connected; its
// dotted-decimal address is kept from the moment it connects, since a closed socket no
// longer reports it.
//
// Access control: a connection from an address that the access list does not allow, or
// one beyond the most clients, is closed at once, before it is registered, so nothing it
// sends reaches the request handling. Refusals are logged through a RefusalThrottle.
class ServerSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1234;
    static constexpr qint64 ClientReadBufferLimit = 64 * 1024;
    // Connections the system may hold ready before the agent accepts them (the system
    // caps it at its own limit, somaxconn). Qt's 50 made the clients of a burst of
    // connects beyond 50 wait for their retransmission, a second or more.
    static constexpr int ListenBacklog = 1024;
    // Refusals after the first one of a burst are reported as one count per interval.
    static constexpr qint64 RefusalSummaryInterval = 60 * 1000; // ms
    // Most bytes a client may leave unsent (not yet taken by the system) before it is
    // disconnected. A client that waits for each answer has at most one reply of at most
    // 2 KB outstanding; 64 KB lies far beyond that and beyond what the system's own socket
    // buffers hold, so only a client that has stopped reading reaches it.
    static constexpr qint64 ClientUnsentLimit = 64 * 1024;
    // The address shown for a connection whose peer the system no longer reports (it
    // reset before it was accepted).
    static constexpr QLatin1StringView UnknownAddress{"?"};

    explicit ServerSocket(EventLog& log, QObject* parent = nullptr);
    ~ServerSocket() override;

    // Listens on address (port 0 picks a free port). Logs "-OK-" on success; on failure
    // shows "Chyba socketu:" with the error text on the status line and logs "!Err". The
    // socket is never reopened after a failure.
    bool open(quint16 port, const QHostAddress& address = QHostAddress::Any);
    // The same with the address as configured (parseListenAddress: empty is every
    // interface). A text that is no address is a failure to open: "!Err" names it, then
    // the usual failure lines follow; the socket never falls back to every interface.
    bool open(quint16 port, const QString& listenAddress);

    // Who may connect, and how many clients at most (0 or less: no limit); in force for
    // the next connection. Invalid entries of the list are logged here, one "!Err" line
    // each, and a list with no valid entry says that nobody can connect.
    void setAccess(const AccessList& access, int maxClients);
    void setRefusalSummaryInterval(qint64 ms) { m_refusals.setInterval(ms); }
    // Stops listening and closes every client connection.
    void close();

    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    QString errorString() const { return m_errorString; }

    // The connected client with this handle, or none. Walks the connections in the order
    // they were accepted.
    QTcpSocket* FindClient(int32_t handle) const;
    // The connection itself when it is still connected and still owns the handle; none
    // when it has gone, even if a newer client has since been given the same handle.
    QTcpSocket* liveClient(int32_t handle, const QTcpSocket* connection) const;
    int clientCount() const { return int(m_clients.size()); }
    // The active connections, in the order they were accepted.
    QList<QTcpSocket*> clients() const;

    static int32_t handleOf(const QTcpSocket& client);
    // The peer's IPv4 address as dotted decimal (an IPv4-mapped IPv6 address unwrapped).
    static QString addressText(const QHostAddress& address);
    // The address of a connection's peer as the log shows it: UnknownAddress when the
    // system no longer reports one.
    static QString peerText(const QTcpSocket& client);
    // The address remembered when the connection was accepted.
    QString remoteAddress(const QTcpSocket& client) const;

    // Queues bytes for client. A client whose unsent bytes then exceed ClientUnsentLimit
    // has stopped reading: it is disconnected as on a socket error, and the answer is false.
    bool send(QTcpSocket* client, QByteArrayView bytes);

Q_SIGNALS:
    // Data from a client is waiting; one emission is one request. When the receiver
    // leaves bytes unread, the notification is repeated from the event loop.
    void clientRead(QTcpSocket* client);

private:
    struct Client
    {
        QPointer<QTcpSocket> socket;
        int32_t handle = -1;
        QString address;
    };

    void onNewConnection();
    // Why a connection from peer is not taken; empty when it is.
    QString refusalReason(const QHostAddress& peer) const;
    void refuse(QTcpSocket* socket, const QString& reason);
    void reportHeldRefusals();
    void scheduleRefusalReport();
    void logHeldRefusals(int held);
    void onClientRead(QTcpSocket* client);
    void onClientDisconnected(QTcpSocket* client);
    void onClientError(QTcpSocket* client);
    // "OnClientError", then the failed connection is closed; nothing else is touched.
    void failClient(QTcpSocket* client);
    void forget(QTcpSocket* client);
    const Client* find(const QTcpSocket* client) const;

    EventLog& m_log;
    QTcpServer* m_server;
    QList<Client> m_clients;
    QString m_errorString;
    AccessList m_access;
    int m_maxClients = 0;
    RefusalThrottle m_refusals{RefusalSummaryInterval};
    QTimer m_refusalTimer;
    QElapsedTimer m_clock;
};
