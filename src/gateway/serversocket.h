#pragma once

#include "gateway/accesslist.h"
#include "gateway/clientconnection.h"
#include "gateway/refusalthrottle.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class EventLog;
class QTcpServer;

// The listening socket ServerSocket1 and the register of its client connections. A client
// is known by its socket handle (the connection's descriptor) while it is connected; its
// dotted-decimal address is kept from the moment it connects, since a closed socket no
// longer reports it. Connections are ClientConnection objects that read and write their
// descriptors themselves: one read per notification straight into the request reader's
// buffer, and every reply handed to the system at once.
//
// Access control: a connection from an address that the access list does not allow, or
// one beyond the most clients, is closed at once, before it is registered, so nothing it
// sends reaches the request handling. Refusals are logged through a RefusalThrottle.
class ServerSocket : public QObject, private ClientConnection::Owner
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1234;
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

    // Gets every request: the bytes of one read of a client connection.
    using RequestReader = std::function<void(ClientConnection& client, QByteArrayView request)>;

    explicit ServerSocket(EventLog& log, QObject* parent = nullptr);
    ~ServerSocket() override;

    // Listens on address (port 0 picks a free port). Logs "-OK-" on success; on failure
    // shows "Chyba socketu:" with the error text on the status line and logs "!Err",
    // followed by the reason in Czech ("port 1234 je již používán"). The socket is never
    // reopened after a failure.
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
    // Each read notification of a client is one read of at most size bytes into buffer
    // (which must outlive the socket), handed to reader; the rest stays with the system
    // until the next notification. One read is one request.
    void setRequestReader(char* buffer, qsizetype size, RequestReader reader);
    // Stops listening and closes every client connection.
    void close();

    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    QString errorString() const { return m_errorString; }

    // The connected client with this handle, or none.
    ClientConnection* FindClient(int32_t handle) const;
    // The connection with this handle when it is still the one with this serial number;
    // none when that one has gone, even if a newer client has since been given the
    // same handle.
    ClientConnection* liveClient(int32_t handle, uint64_t serial) const;
    int clientCount() const { return m_clientCount; }
    // The active connections, in the order they were accepted.
    QList<ClientConnection*> clients() const;
    // Reads that brought bytes and went to the request reader, since the start.
    quint64 requestsRead() const { return m_requestsRead; }

    // The peer's IPv4 address as dotted decimal (an IPv4-mapped IPv6 address unwrapped).
    static QString addressText(const QHostAddress& address);

    // Whether bytes more can go to client without passing ClientUnsentLimit.
    bool fits(const ClientConnection& client, qsizetype bytes) const
    {
        return client.unsentBytes() + bytes <= ClientUnsentLimit;
    }
    // The one path of bytes to a client: handed to the system at once, the rest queued.
    // A client whose unsent bytes would then exceed ClientUnsentLimit has stopped
    // reading, and one whose send fails has gone: either is disconnected ("OnClientError")
    // and the answer is false.
    bool send(ClientConnection& client, QByteArrayView bytes);

private:
    void onIncomingConnection(qintptr descriptor);
    // Why a connection from peer is not taken; empty when it is.
    QString refusalReason(const QHostAddress& peer) const;
    void refuse(qintptr descriptor, const QString& address, const QString& reason);
    void reportHeldRefusals();
    void scheduleRefusalReport();
    void logHeldRefusals(int held);

    void readable(ClientConnection& client) override;
    void handedOver(ClientConnection& client) override;
    void writeFailed(ClientConnection& client, int error) override;
    // "OnClientError", then the failed connection is dropped; nothing else is touched.
    void failClient(ClientConnection& client);
    // "OnClientDisconnect" with the address; the connection is closed and forgotten, and
    // deleted from the event loop later (it may be inside one of its watches now).
    void drop(ClientConnection& client);

    EventLog& m_log;
    QTcpServer* m_server;
    QString m_errorString;

    QString listenFailureReason(quint16 port, const QHostAddress& address) const;
    AccessList m_access;
    int m_maxClients = 0;
    RefusalThrottle m_refusals{RefusalSummaryInterval};
    QTimer m_refusalTimer;
    QElapsedTimer m_clock;

    // The connections by handle: a descriptor is a small number, so the handle indexes
    // the vector, and finding a client does not walk the others.
    std::vector<std::unique_ptr<ClientConnection>> m_byHandle;
    int m_clientCount = 0;
    uint64_t m_lastSerial = 0;
    // Closed connections, deleted from the event loop after the watch that closed them.
    std::vector<std::unique_ptr<ClientConnection>> m_departed;
    bool m_departedCleanupPosted = false;

    char m_ownBuffer[512];
    char* m_readBuffer = m_ownBuffer;
    qsizetype m_readSize = sizeof m_ownBuffer;
    RequestReader m_reader;
    quint64 m_requestsRead = 0;
};
