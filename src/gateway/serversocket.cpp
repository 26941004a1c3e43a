#include "gateway/serversocket.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/logtags.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <algorithm>
#include <climits>

// Diagnostics of single connections (a reset, a failed send) are debug messages, off unless
// the logging rules turn them on: the event log shows those events already.
Q_LOGGING_CATEGORY(lcServer, "sarvik.gateway.server", QtWarningMsg)

namespace {

// Hands each accepted descriptor to a function instead of wrapping it in a QTcpSocket:
// the connections read and write their descriptors themselves.
class ClientListener : public QTcpServer
{
public:
    ClientListener(std::function<void(qintptr)> onIncoming, QObject* parent)
        : QTcpServer(parent), m_onIncoming(std::move(onIncoming))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ErrorReporter::runGuarded([&] { m_onIncoming(descriptor); });
    }

private:
    std::function<void(qintptr)> m_onIncoming;
};

QString peerText(const QHostAddress& peer)
{
    const QString address = ServerSocket::addressText(peer);
    return address.isEmpty() ? QString(ServerSocket::UnknownAddress) : address;
}

} // namespace

ServerSocket::ServerSocket(EventLog& log, QObject* parent)
    : QObject(parent), m_log(log),
      m_server(new ClientListener([this](qintptr d) { onIncomingConnection(d); }, this))
{
    m_server->setObjectName(QStringLiteral("ServerSocket1"));
    m_server->setListenBacklogSize(ListenBacklog);
    m_refusalTimer.setSingleShot(true);
    connect(&m_refusalTimer, &QTimer::timeout, this,
            [this] { ErrorReporter::runGuarded([this] { reportHeldRefusals(); }); });
    m_clock.start();
}

ServerSocket::~ServerSocket()
{
    // The connections close with the server object, silently: the log may be gone.
    m_byHandle.clear();
    m_departed.clear();
}

// Why the listening socket did not open, in Czech, for the line after the "!Err" line.
QString ServerSocket::listenFailureReason(quint16 port, const QHostAddress& address) const
{
    switch (m_server->serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("port %1 je již používán").arg(port);
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("přístup k portu %1 odepřen").arg(port);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("adresa %1 nepatří tomuto počítači").arg(address.toString());
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("protokol adresy %1 není v systému k dispozici")
            .arg(address.toString());
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("systému došly prostředky pro socket");
    default:
        return QStringLiteral("chyba socketu (") + m_errorString + QLatin1Char(')');
    }
}

bool ServerSocket::open(quint16 port, const QHostAddress& address)
{
    if (!m_server->listen(address, port)) {
        m_errorString = m_server->errorString();
        m_log.showPlainStatus(QStringLiteral("Chyba socketu:") + m_errorString);
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba otevření socketu TCP/IP"));
        m_log.writeReason(listenFailureReason(port, address));
        return false;
    }
    m_errorString.clear();
    m_log.showPlainStatus(QStringLiteral("OnListen"));
    m_log.WriteLog(LogTag::Ok, QStringLiteral("Otevření socketu TCP/IP"));
    return true;
}

bool ServerSocket::open(quint16 port, const QString& listenAddress)
{
    if (const std::optional<QHostAddress> address = parseListenAddress(listenAddress))
        return open(port, *address);
    m_errorString = QStringLiteral("Neplatná adresa ListenAddress: ") + listenAddress;
    m_log.WriteLog(LogTag::Error, m_errorString);
    m_log.showPlainStatus(QStringLiteral("Chyba socketu:") + m_errorString);
    m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba otevření socketu TCP/IP"));
    m_log.writeReason(QStringLiteral("ListenAddress „%1“ není adresa IP").arg(listenAddress));
    return false;
}

void ServerSocket::setAccess(const AccessList& access, int maxClients)
{
    m_access = access;
    m_maxClients = maxClients;
    for (const QString& entry : access.invalidEntries())
        m_log.WriteLog(LogTag::Error, QStringLiteral("Neplatná položka AllowFrom: ") + entry);
    if (access.allowsNobody())
        m_log.WriteLog(LogTag::Error,
                       QStringLiteral("AllowFrom bez platné adresy: nikdo se nepřipojí"));
}

QString ServerSocket::refusalReason(const QHostAddress& peer) const
{
    if (!m_access.allows(peer))
        return QStringLiteral("adresa není v AllowFrom");
    if (m_maxClients > 0 && m_clientCount >= m_maxClients)
        return QStringLiteral("dosažen MaxClients %1").arg(m_maxClients);
    return {};
}

void ServerSocket::refuse(qintptr descriptor, const QString& address, const QString& reason)
{
    // Closed before anything reads it: what the peer sent is never read.
    SocketCalls::close(descriptor);
    if (m_refusals.refused(m_clock.elapsed())) {
        m_log.WriteLog(LogTag::Error, QStringLiteral("Odmítnuto spojení z ") + address +
                                          QStringLiteral(" (") + reason + QLatin1Char(')'));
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
        m_log.WriteLog(LogTag::Error, QStringLiteral("Odmítnuto dalších %1 spojení").arg(held));
}

void ServerSocket::close()
{
    m_server->close();
    // Refusals still held back are reported now rather than lost with the timer.
    m_refusalTimer.stop();
    logHeldRefusals(m_refusals.takeHeld());
    for (ClientConnection* c : clients())
        drop(*c);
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

void ServerSocket::setRequestReader(char* buffer, qsizetype size, RequestReader reader)
{
    m_readBuffer = buffer;
    m_readSize = size;
    m_reader = std::move(reader);
}

QString ServerSocket::addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

bool ServerSocket::send(ClientConnection& client, QByteArrayView bytes)
{
    if (!client.isOpen())
        return false;
    if (!fits(client, bytes.size())) {
        qCWarning(lcServer) << "client" << client.address() << "left"
                            << client.unsentBytes() + bytes.size() << "bytes unread; disconnected";
        failClient(client);
        return false;
    }
    const qint64 sent = client.send(bytes);
    if (sent < 0) {
        qCDebug(lcServer) << "client" << client.address()
                          << "send failed:" << SocketCalls::errorText(client.lastError());
        failClient(client);
        return false;
    }
    if (sent > 0)
        m_log.showPlainStatus(QStringLiteral("OnClientWrite"));
    return true;
}

ClientConnection* ServerSocket::FindClient(int32_t handle) const
{
    if (handle < 0 || size_t(handle) >= m_byHandle.size())
        return nullptr;
    return m_byHandle[size_t(handle)].get();
}

ClientConnection* ServerSocket::liveClient(int32_t handle, uint64_t serial) const
{
    ClientConnection* found = FindClient(handle);
    return found && found->serial() == serial ? found : nullptr;
}

QList<ClientConnection*> ServerSocket::clients() const
{
    QList<ClientConnection*> list;
    list.reserve(m_clientCount);
    for (const auto& c : m_byHandle)
        if (c)
            list.append(c.get());
    std::sort(list.begin(), list.end(), [](const ClientConnection* a, const ClientConnection* b) {
        return a->serial() < b->serial();
    });
    return list;
}

void ServerSocket::onIncomingConnection(qintptr descriptor)
{
    m_log.showPlainStatus(QStringLiteral("OnGetSocket"));
    // A peer that reset before it was accepted has no address left even now.
    const QHostAddress peer = SocketCalls::peerAddress(descriptor);
    if (const QString reason = refusalReason(peer); !reason.isEmpty()) {
        refuse(descriptor, peerText(peer), reason);
        return;
    }
    m_log.showPlainStatus(QStringLiteral("OnAccept"));
    if (!SocketCalls::setNonBlocking(descriptor))
        qCWarning(lcServer) << "descriptor" << descriptor << "stays blocking:"
                            << SocketCalls::errorText(SocketCalls::lastError());
    // The address is remembered now: a closed socket no longer reports it.
    ClientConnection::Owner& owner = *this;
    auto client =
        std::make_unique<ClientConnection>(owner, descriptor, ++m_lastSerial, peerText(peer));
    const size_t index = size_t(client->handle());
    if (index >= m_byHandle.size())
        m_byHandle.resize(std::max(index + 1, m_byHandle.size() * 2));
    ClientConnection& c = *client;
    m_byHandle[index] = std::move(client);
    ++m_clientCount;
    m_log.showPlainStatus(QStringLiteral("OnClientConnect "), c.address());
}

void ServerSocket::readable(ClientConnection& client)
{
    const qint64 got = client.receive(m_readBuffer, m_readSize);
    if (got > 0) {
        m_log.showPlainStatus(QStringLiteral("OnClientRead "), client.address());
        ++m_requestsRead;
        // Without a reader the bytes are dropped; the connection's close is still seen.
        if (m_reader)
            m_reader(client, QByteArrayView(m_readBuffer, got));
        return;
    }
    if (got < 0 && SocketCalls::wouldBlock(client.lastError()))
        return;
    // The peer closed its side (0), or the connection failed (a reset). Both are shown as
    // an error followed by the disconnect, so that a reset is never silent.
    if (got < 0)
        qCDebug(lcServer) << "client" << client.address()
                          << "failed:" << SocketCalls::errorText(client.lastError());
    failClient(client);
}

void ServerSocket::handedOver(ClientConnection&)
{
    m_log.showPlainStatus(QStringLiteral("OnClientWrite"));
}

void ServerSocket::writeFailed(ClientConnection& client, int error)
{
    qCDebug(lcServer) << "client" << client.address()
                      << "send failed:" << SocketCalls::errorText(error);
    failClient(client);
}

void ServerSocket::failClient(ClientConnection& client)
{
    m_log.showPlainStatus(QStringLiteral("OnClientError"));
    drop(client);
}

void ServerSocket::drop(ClientConnection& client)
{
    const size_t index = size_t(client.handle());
    if (!client.isOpen() || index >= m_byHandle.size() || m_byHandle[index].get() != &client)
        return;
    m_log.showPlainStatus(QStringLiteral("OnClientDisconnect "), client.address());
    client.close();
    m_departed.push_back(std::move(m_byHandle[index]));
    --m_clientCount;
    if (!m_departedCleanupPosted) {
        m_departedCleanupPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_departedCleanupPosted = false;
                m_departed.clear();
            },
            Qt::QueuedConnection);
    }
}
