/*
 * Listens for TCP clients and decides, for each accepted descriptor, whether it is taken. The
 * listener hands the raw descriptor to onIncomingConnection, which asks refusalReason about the
 * access list and the client limit. Refused descriptors are closed, counted and passed to the
 * refusal log; the rest are made non-blocking and registered with the client registry under their
 * peer text. open() reports success or failure to the event log and the status line, setAccess()
 * sets the rules for later connections, and close() stops listening, writes held refusal counts
 * and drops every client.
 */
#include "gateway/serversocket.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/logtags.h"
#include "gateway/gatewaylogging.h"

#include <QTcpServer>
#include <functional>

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

// A null address, which peerAddress returns after an early reset, gives empty text from
// addressText and is shown as UnknownAddress instead.
QString peerText(const QHostAddress& peer)
{
    const QString address = ServerSocket::addressText(peer);
    return address.isEmpty() ? QString(ServerSocket::UnknownAddress) : address;
}

} // namespace

// m_server is created with this object as its parent, so Qt's parent ownership frees it; the raw
// pointer owns nothing.
ServerSocket::ServerSocket(EventLog& log, QObject* parent)
    : QObject(parent), m_log(log),
      m_server(new ClientListener([this](qintptr d) { onIncomingConnection(d); }, this)),
      m_refusals(log), m_clients(log)
{
    m_server->setObjectName(QStringLiteral("ServerSocket1"));
    // Set before listen(), the call at which the backlog takes effect.
    m_server->setListenBacklogSize(ListenBacklog);
}

ServerSocket::~ServerSocket() = default;

// Why the listening socket did not open, in Czech, for the line after the "!Err" line.
QString ServerSocket::listenFailureReason(quint16 port, const QHostAddress& address) const
{
    // Reads the error of the listen() that has just failed, so it only means something right after
    // open() fails; errors without a case of their own fall back to the Qt text saved in
    // m_errorString.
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
    // The Qt error text is saved before the reason is built, because the default case of
    // listenFailureReason reads it.
    if (!m_server->listen(address, port)) {
        m_errorString = m_server->errorString();
        m_log.showPlainStatus(QStringLiteral("Chyba socketu:") + m_errorString);
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba otevření socketu TCP/IP"));
        m_log.writeReason(listenFailureReason(port, address));
        return false;
    }
    // Cleared on success, so errorString() does not go on reporting an earlier failure.
    m_errorString.clear();
    m_log.showPlainStatus(QStringLiteral("OnListen"));
    m_log.WriteLog(LogTag::Ok, QStringLiteral("Otevření socketu TCP/IP"));
    return true;
}

bool ServerSocket::open(quint16 port, const QString& listenAddress)
{
    // A text that parseListenAddress rejects never reaches listen(). It writes its own line naming
    // the text, then the same status and error lines as a failed listen, with a reason that names
    // the text instead of a socket error.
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
    // Stored as given; refusalReason treats 0 or less as no limit.
    m_maxClients = maxClients;
    for (const QString& entry : access.invalidEntries())
        m_log.WriteLog(LogTag::Error, QStringLiteral("Neplatná položka AllowFrom: ") + entry);
    if (access.allowsNobody())
        m_log.WriteLog(LogTag::Error,
                       QStringLiteral("AllowFrom bez platné adresy: nikdo se nepřipojí"));
}

// The access list is checked first, so a disallowed peer gets that reason even when the client
// limit is also reached. Example: with maxClients 5 and 5 clients registered, an allowed peer gets
// the MaxClients reason; with 4 clients it gets an empty string and is taken.
QString ServerSocket::refusalReason(const QHostAddress& peer) const
{
    if (!m_access.allows(peer))
        return QStringLiteral("adresa není v AllowFrom");
    if (m_maxClients > 0 && m_clients.clientCount() >= m_maxClients)
        return QStringLiteral("dosažen MaxClients %1").arg(m_maxClients);
    return {};
}

// Listening stops first, so no new descriptor arrives while the held refusal counts are written
// and the clients are dropped.
void ServerSocket::close()
{
    m_server->close();
    m_refusals.reportHeld();
    m_clients.dropAll();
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

QString ServerSocket::addressText(const QHostAddress& address)
{
    // Any other IPv6 address keeps Qt's text form, and a null address gives an empty string.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// Runs once for each accepted descriptor, from inside the listener's guarded callback. A refused
// descriptor is closed here and never reaches the registry.
void ServerSocket::onIncomingConnection(qintptr descriptor)
{
    m_log.showPlainStatus(QStringLiteral("OnGetSocket"));
    // A peer that reset before it was accepted has no address left even now.
    const QHostAddress peer = SocketCalls::peerAddress(descriptor);
    if (const QString reason = refusalReason(peer); !reason.isEmpty()) {
        // Closed before anything reads it: what the peer sent is never read.
        SocketCalls::close(descriptor);
        // Counts every refusal, including those the throttle only holds back instead of logging on
        // their own line.
        ++m_refusedCount;
        m_refusals.refused(peerText(peer), reason);
        return;
    }
    m_log.showPlainStatus(QStringLiteral("OnAccept"));
    // A descriptor that stays blocking is still registered; the failure is only written to
    // lcServer.
    if (!SocketCalls::setNonBlocking(descriptor))
        qCWarning(lcServer) << "descriptor" << descriptor << "stays blocking:"
                            << SocketCalls::errorText(SocketCalls::lastError());
    // The address is remembered now: a closed socket no longer reports it.
    m_clients.add(descriptor, peerText(peer));
}
