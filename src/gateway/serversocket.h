#pragma once

#include "gateway/accesslist.h"
#include "gateway/clientregistry.h"
#include "gateway/refusallog.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

class EventLog;
class QTcpServer;

// The listening socket ServerSocket1: it accepts connections and hands each to its
// ClientRegistry as a ClientConnection, with the peer's dotted-decimal address.
//
// Access control: a connection from an address that the access list does not allow, or
// one beyond the most clients, is closed at once, before it is registered, so nothing it
// sends reaches the request handling. Refusals are logged through a RefusalLog.
class ServerSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1234;
    // Connections the system may hold ready before the agent accepts them (the system
    // caps it at its own limit, somaxconn). Qt's 50 made the clients of a burst of
    // connects beyond 50 wait for their retransmission, a second or more.
    static constexpr int ListenBacklog = 1024;
    // The address shown for a connection whose peer the system no longer reports (it
    // reset before it was accepted).
    static constexpr QLatin1StringView UnknownAddress{"?"};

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
    void setRefusalSummaryInterval(qint64 ms) { m_refusals.setSummaryInterval(ms); }
    // Stops listening and closes every client connection.
    void close();

    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    QString errorString() const { return m_errorString; }

    // The connected clients.
    ClientRegistry& clients() { return m_clients; }
    const ClientRegistry& clients() const { return m_clients; }
    // Connections refused (access list, most clients) since the start.
    quint64 refusedCount() const { return m_refusedCount; }

    // The peer's IPv4 address as dotted decimal (an IPv4-mapped IPv6 address unwrapped).
    static QString addressText(const QHostAddress& address);

private:
    void onIncomingConnection(qintptr descriptor);
    // Why a connection from peer is not taken; empty when it is.
    QString refusalReason(const QHostAddress& peer) const;

    EventLog& m_log;
    QTcpServer* m_server;
    QString m_errorString;

    QString listenFailureReason(quint16 port, const QHostAddress& address) const;
    AccessList m_access;
    int m_maxClients = 0;
    RefusalLog m_refusals;
    ClientRegistry m_clients;
    quint64 m_refusedCount = 0;
};
