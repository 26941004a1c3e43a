#include "gateway/serversocket.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <climits>

Q_LOGGING_CATEGORY(lcServer, "sarvik.gateway.server")

ServerSocket::ServerSocket(EventLog& log, QObject* parent)
    : QObject(parent), m_log(log), m_server(new QTcpServer(this))
{
    m_server->setObjectName(QStringLiteral("ServerSocket1"));
    m_server->setListenBacklogSize(ListenBacklog);
    connect(m_server, &QTcpServer::newConnection, this,
            [this] { ErrorReporter::runGuarded([this] { onNewConnection(); }); });
    m_refusalTimer.setSingleShot(true);
    connect(&m_refusalTimer, &QTimer::timeout, this,
            [this] { ErrorReporter::runGuarded([this] { reportHeldRefusals(); }); });
    m_clock.start();
}

ServerSocket::~ServerSocket()
{
    // The connections die with the server object; their last signals must not reach a
    // register that is already gone.
    for (const Client& c : std::as_const(m_clients))
        if (c.socket)
            c.socket->disconnect(this);
    m_clients.clear();
}

bool ServerSocket::open(quint16 port, const QHostAddress& address)
{
    if (!m_server->listen(address, port)) {
        m_errorString = m_server->errorString();
        m_log.showPlainStatus(QStringLiteral("Chyba socketu:") + m_errorString);
        m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Chyba otevření socketu TCP/IP"));
        return false;
    }
    m_errorString.clear();
    m_log.showPlainStatus(QStringLiteral("OnListen"));
    m_log.WriteLog(QStringLiteral("-OK-"), QStringLiteral("Otevření socketu TCP/IP"));
    return true;
}

bool ServerSocket::open(quint16 port, const QString& listenAddress)
{
    if (const std::optional<QHostAddress> address = parseListenAddress(listenAddress))
        return open(port, *address);
    m_errorString = QStringLiteral("Neplatná adresa ListenAddress: ") + listenAddress;
    m_log.WriteLog(QStringLiteral("!Err"), m_errorString);
    m_log.showPlainStatus(QStringLiteral("Chyba socketu:") + m_errorString);
    m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Chyba otevření socketu TCP/IP"));
    return false;
}

void ServerSocket::setAccess(const AccessList& access, int maxClients)
{
    m_access = access;
    m_maxClients = maxClients;
    for (const QString& entry : access.invalidEntries())
        m_log.WriteLog(QStringLiteral("!Err"),
                       QStringLiteral("Neplatná položka AllowFrom: ") + entry);
    if (access.allowsNobody())
        m_log.WriteLog(QStringLiteral("!Err"),
                       QStringLiteral("AllowFrom bez platné adresy: nikdo se nepřipojí"));
}

QString ServerSocket::refusalReason(const QHostAddress& peer) const
{
    if (!m_access.allows(peer))
        return QStringLiteral("adresa není v AllowFrom");
    if (m_maxClients > 0 && m_clients.size() >= m_maxClients)
        return QStringLiteral("dosažen MaxClients %1").arg(m_maxClients);
    return {};
}

void ServerSocket::refuse(QTcpSocket* socket, const QString& reason)
{
    // Closed before anything is connected to it: what the peer sent is never read.
    const QString address = peerText(*socket);
    socket->abort();
    socket->deleteLater();
    if (m_refusals.refused(m_clock.elapsed())) {
        m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Odmítnuto spojení z ") + address +
                                                   QStringLiteral(" (") + reason +
                                                   QLatin1Char(')'));
    }
    scheduleRefusalReport();
}

void ServerSocket::scheduleRefusalReport()
{
    if (m_refusalTimer.isActive())
        return;
    if (const std::optional<qint64> due = m_refusals.deadline())
        m_refusalTimer.start(int(std::clamp<qint64>(*due - m_clock.elapsed(), 0, INT_MAX)));
}

void ServerSocket::reportHeldRefusals()
{
    logHeldRefusals(m_refusals.intervalOver(m_clock.elapsed()));
    scheduleRefusalReport();
}

void ServerSocket::logHeldRefusals(int held)
{
    if (held > 0)
        m_log.WriteLog(QStringLiteral("!Err"),
                       QStringLiteral("Odmítnuto dalších %1 spojení").arg(held));
}

void ServerSocket::close()
{
    m_server->close();
    // Refusals still held back are reported now rather than lost with the timer.
    m_refusalTimer.stop();
    logHeldRefusals(m_refusals.takeHeld());
    const QList<Client> clients = m_clients;
    for (const Client& c : clients)
        if (c.socket)
            c.socket->abort(); // emits disconnected, which forgets the client
    for (const Client& c : std::as_const(m_clients))
        if (c.socket)
            c.socket->deleteLater();
    m_clients.clear();
}

bool ServerSocket::isListening() const
{
    return m_server->isListening();
}

quint16 ServerSocket::serverPort() const
{
    return m_server->serverPort();
}

QHostAddress ServerSocket::serverAddress() const
{
    return m_server->serverAddress();
}

int32_t ServerSocket::handleOf(const QTcpSocket& client)
{
    return int32_t(client.socketDescriptor());
}

QString ServerSocket::addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString ServerSocket::remoteAddress(const QTcpSocket& client) const
{
    if (const Client* c = find(&client))
        return c->address;
    return peerText(client);
}

QString ServerSocket::peerText(const QTcpSocket& client)
{
    const QString address = addressText(client.peerAddress());
    return address.isEmpty() ? QString(UnknownAddress) : address;
}

bool ServerSocket::send(QTcpSocket* client, QByteArrayView bytes)
{
    client->write(bytes.data(), bytes.size());
    if (client->bytesToWrite() <= ClientUnsentLimit)
        return true;
    qCWarning(lcServer) << "client" << remoteAddress(*client) << "left" << client->bytesToWrite()
                        << "bytes unread; disconnected";
    failClient(client);
    return false;
}

QTcpSocket* ServerSocket::FindClient(int32_t handle) const
{
    for (const Client& c : m_clients)
        if (c.socket && c.handle == handle && c.socket->state() == QAbstractSocket::ConnectedState)
            return c.socket;
    return nullptr;
}

QList<QTcpSocket*> ServerSocket::clients() const
{
    QList<QTcpSocket*> list;
    for (const Client& c : m_clients)
        if (c.socket)
            list.append(c.socket);
    return list;
}

QTcpSocket* ServerSocket::liveClient(int32_t handle, const QTcpSocket* connection) const
{
    QTcpSocket* found = FindClient(handle);
    return connection && found == connection ? found : nullptr;
}

const ServerSocket::Client* ServerSocket::find(const QTcpSocket* client) const
{
    for (const Client& c : m_clients)
        if (c.socket == client)
            return &c;
    return nullptr;
}

void ServerSocket::forget(QTcpSocket* client)
{
    m_clients.removeIf([client](const Client& c) { return c.socket == client || !c.socket; });
}

void ServerSocket::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        m_log.showPlainStatus(QStringLiteral("OnGetSocket"));
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        if (const QString reason = refusalReason(socket->peerAddress()); !reason.isEmpty()) {
            refuse(socket, reason);
            continue;
        }
        m_log.showPlainStatus(QStringLiteral("OnAccept"));
        // A client that floods the agent is held back by TCP flow control instead of
        // growing the agent's memory: requests are read 500 bytes at a time anyway.
        socket->setReadBufferSize(ClientReadBufferLimit);
        // Remembered now: a closed socket no longer reports it. A peer that reset
        // before it was accepted has none left even now.
        const Client client{socket, handleOf(*socket), peerText(*socket)};
        m_clients.append(client);

        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            ErrorReporter::runGuarded([this, socket] { onClientRead(socket); });
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            ErrorReporter::runGuarded(
                [this] { m_log.showPlainStatus(QStringLiteral("OnClientWrite")); });
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ErrorReporter::runGuarded([this, socket] { onClientDisconnected(socket); });
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            ErrorReporter::runGuarded([this, socket] { onClientError(socket); });
        });

        m_log.showPlainStatus(QStringLiteral("OnClientConnect "), client.address);
    }
}

void ServerSocket::onClientRead(QTcpSocket* client)
{
    const Client* c = find(client);
    if (!c)
        return;
    m_log.showPlainStatus(QStringLiteral("OnClientRead "), c->address);

    const QPointer<QTcpSocket> guard(client);
    const qint64 before = client->bytesAvailable();
    Q_EMIT clientRead(client);

    // What the receiver left waits in the socket's buffer, and the socket announces only
    // new data. Another round is queued rather than looped here, so that other clients,
    // the serial side and the timers get their turn in between. Only a round that took
    // something is repeated, so a receiver that reads nothing cannot spin.
    if (!guard || !find(client))
        return;
    const qint64 after = client->bytesAvailable();
    if (after > 0 && after < before) {
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard && guard->bytesAvailable() > 0)
                    ErrorReporter::runGuarded([this, &guard] { onClientRead(guard); });
            },
            Qt::QueuedConnection);
    }
}

void ServerSocket::onClientDisconnected(QTcpSocket* client)
{
    const Client* c = find(client);
    if (!c)
        return;
    m_log.showPlainStatus(QStringLiteral("OnClientDisconnect "), c->address);
    forget(client);
    client->deleteLater();
}

void ServerSocket::onClientError(QTcpSocket* client)
{
    // The socket layer reports a reset peer as a closed one: both are shown, so that a
    // reset is never silent. The socket closes such a connection itself, and the
    // disconnect notification follows.
    if (client->error() == QAbstractSocket::RemoteHostClosedError) {
        m_log.showPlainStatus(QStringLiteral("OnClientError"));
        return;
    }
    failClient(client);
}

void ServerSocket::failClient(QTcpSocket* client)
{
    m_log.showPlainStatus(QStringLiteral("OnClientError"));
    if (find(client)) {
        client->abort();
        if (find(client)) {
            forget(client);
            client->deleteLater();
        }
    }
}
