#include "gateway/clientrequesthandler.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/logtags.h"
#include "core/monotonicclock.h"
#include "data/packetdecoder.h"
#include "gateway/clientregistry.h"
#include "gateway/gatewaylogging.h"
#include "gateway/responsecache.h"
#include "link/packetdispatcher.h"
#include "link/packetsender.h"
#include "link/pendingrequest.h"

namespace {

uint8_t operationOf(QByteArrayView packet)
{
    return packet.isEmpty() ? 0 : uint8_t(packet[0]);
}

LogText requestText(QByteArrayView request)
{
    return PacketDecoder::packetText(PacketDirection::Request, request, operationOf(request));
}

} // namespace

ClientRequestHandler::ClientRequestHandler(EventLog& log, LinkControl& link, PacketSender& sender,
                                           ResponseCache& cache, ClientRegistry& clients,
                                           QObject* parent)
    : QObject(parent), m_log(log), m_link(link), m_sender(sender), m_cache(cache),
      m_clients(clients)
{
    ClientConnection::Reader& reader = *this;
    clients.setReader(reader);
}

void ClientRequestHandler::readable(ClientConnection& client)
{
    // The connection's read watch runs guarded already.
    const qint64 got = client.receive(m_request, RequestBufferSize);
    if (got > 0) {
        m_log.showPlainStatus(QStringLiteral("OnClientRead "), client.address());
        ++m_requestsRead;
        m_counts.bytesIn += quint64(got);
        handleRequest(client, QByteArrayView(m_request, got));
        return;
    }
    if (got < 0 && SocketCalls::wouldBlock(client.lastError()))
        return;
    // The peer closed its side (0), or the connection failed (a reset). Both are shown as
    // an error followed by the disconnect, so that a reset is never silent.
    if (got < 0) {
        qCDebug(lcServer) << "client" << client.address()
                          << "failed:" << SocketCalls::errorText(client.lastError());
        ++m_counts.resets;
    }
    m_clients.fail(client);
}

void ClientRequestHandler::registerRoutes(PacketDispatcher& dispatcher)
{
    dispatcher.setCacheOffer([this](const PendingRequest& record, const QByteArray& reply) {
        if (m_cache.MaxCache() != 0)
            m_cache.Store(record, reply);
    });
    dispatcher.setRoute(pkClient,
                        [this](const PendingRequest& record, QByteArray& reply,
                               const LogText& text) { deliverClientReply(record, reply, text); });
}

QString ClientRequestHandler::tagOf(const QString& prefix, const ClientConnection& client)
{
    return prefix + client.logName();
}

void ClientRequestHandler::handleRequest(ClientConnection& client, QByteArrayView request)
{
    // No boundaries are looked for: what one read brings (up to the buffer's size) is
    // one request. The rest is handled at the next notification.
    if (request.isEmpty())
        return;
    const int32_t handle = client.handle();

    if (answerFromCache(client, request))
        return;

    if (linkFreeForClients()) {
        if (!m_held.isEmpty() && m_held.ClientHandle != handle &&
            m_clients.liveClient(m_held.ClientHandle, m_held.ClientSerial)) {
            // The held request was first; the new one waits in its place.
            sendHeldRequest();
            hold(client, request);
            return;
        }
        // Nothing held, the same client asked again (its older request goes unanswered),
        // or the client that left the request has gone.
        m_held.clear();
        forward(client, request);
        return;
    }

    // The link is busy. A request whose client has gone cannot be answered any more, so
    // it does not keep the slot from a client that is still there; a client that asks
    // again replaces its own held request (the older one goes unanswered, as on an idle
    // link).
    if (!m_held.isEmpty() && (m_held.ClientHandle == handle ||
                              !m_clients.liveClient(m_held.ClientHandle, m_held.ClientSerial)))
        m_held.clear();
    if (m_stackable && m_held.isEmpty()) {
        hold(client, request);
        return;
    }
    refuse(client, request);
}

bool ClientRequestHandler::linkFreeForClients() const
{
    return m_link.state() == LinkState::Idle && !(m_ownActionDue && m_ownActionDue());
}

void ClientRequestHandler::sendHeldRequest()
{
    if (m_held.isEmpty() || !linkFreeForClients())
        return;
    const HeldRequest held = m_held;
    m_held.clear();
    ClientConnection* client = m_clients.liveClient(held.ClientHandle, held.ClientSerial);
    if (!client)
        return;
    forward(*client, held.Data);
}

bool ClientRequestHandler::answerFromCache(ClientConnection& client, QByteArrayView request)
{
    if (m_cache.MaxCache() <= 0)
        return false;
    const std::optional<int32_t> slot = m_cache.Lookup(request, true);
    if (!slot) {
        ++m_counts.cacheMisses;
        return false;
    }
    ++m_counts.cacheHits;

    const LogSwitches& sw = m_log.switches();
    if (sw.TcpIp_In)
        m_log.WriteLog(tagOf(LogTag::FromClient, client), hitRequestText(request));
    const CacheEntry& entry = m_cache.Entry(*slot);
    const QByteArrayView reply = m_cache.replyOf(*slot);
    if (sw.Com_In || sw.TcpIp_Out) {
        const QString& text = hitReplyText(entry, reply);
        if (sw.Com_In)
            m_log.WriteLog(LogTag::FromCache, text);
        if (sw.TcpIp_Out)
            m_log.WriteLog(tagOf(LogTag::ToClient, client), text);
    }
    m_clients.send(client, reply);
    return true;
}

const QString& ClientRequestHandler::hitRequestText(QByteArrayView request)
{
    // Without the byte dump a request's text reads its first three bytes only.
    const QByteArrayView head = request.first(std::min<qsizetype>(request.size(), 3));
    if (head != QByteArrayView(m_hitTexts.requestHead) || m_hitTexts.requestHead.isNull()) {
        m_hitTexts.requestHead = head.toByteArray();
        m_hitTexts.request = requestText(request).toString();
    }
    return m_hitTexts.request;
}

const QString& ClientRequestHandler::hitReplyText(const CacheEntry& entry, QByteArrayView reply)
{
    if (entry.Generation != m_hitTexts.replyGeneration) {
        m_hitTexts.replyGeneration = entry.Generation;
        m_hitTexts.reply =
            PacketDecoder::PacketToText(PacketDirection::Reply, reply, entry.Request[0], false);
    }
    return m_hitTexts.reply;
}

void ClientRequestHandler::forward(ClientConnection& client, QByteArrayView request)
{
    ++m_counts.forwarded;
    const LogSwitches& sw = m_log.switches();
    // With Com_LocOut on, the sender logs the packet itself.
    const bool toExchangeLine = sw.Com_Out && !sw.Com_LocOut;
    LogText text = requestText(request);
    if (sw.TcpIp_In || toExchangeLine)
        text = text.toString(); // made once for every line that shows it
    if (sw.TcpIp_In)
        m_log.WriteLog(tagOf(LogTag::FromClient, client), text);
    // A request longer than the record's copy is still sent whole.
    m_sender.sendRequest(pkClient, request, text, {client.handle(), client.serial()});
    if (toExchangeLine)
        m_log.WriteLog(LogTag::ToExchange, text);
}

void ClientRequestHandler::hold(ClientConnection& client, QByteArrayView request)
{
    ++m_counts.held;
    m_held.ClientHandle = client.handle();
    m_held.ClientSerial = client.serial();
    m_held.Data =
        request.first(std::min<qsizetype>(request.size(), HeldRequest::Capacity)).toByteArray();
    m_held.DataLength = int32_t(m_held.Data.size());
}

void ClientRequestHandler::refuse(ClientConnection& client, QByteArrayView request)
{
    ++m_counts.refusedBusy;
    if (m_log.switches().Extent)
        m_log.WriteLog(tagOf(LogTag::RefusedClient, client), requestText(request));
    // A request without an object code is refused with object code 0.
    const char busy[2] = {char(BusyCode), request.size() > 1 ? request[1] : '\0'};
    m_clients.send(client, QByteArrayView(busy, sizeof busy));
}

void ClientRequestHandler::deliverClientReply(const PendingRequest& record, QByteArrayView reply,
                                              const LogText& deferred)
{
    m_roundTrip.observe(monotonicNanoseconds() - record.SentAt);
    const LogSwitches& sw = m_log.switches();
    const LogText text = sw.Com_In || sw.TcpIp_Out ? LogText(deferred.toString()) : deferred;
    if (sw.Com_In)
        m_log.WriteLog(LogTag::FromExchange, text);
    ClientConnection* client = m_clients.liveClient(record.ClientHandle, record.ClientSerial);
    if (!client)
        return;
    // The line goes before the bytes, so that the status line ends on "OnClientWrite" as
    // it does for every reply; a reply that would pass the bound of unsent bytes
    // disconnects the client instead and is not logged.
    if (sw.TcpIp_Out && m_clients.fits(*client, reply.size()))
        m_log.WriteLog(tagOf(LogTag::ToClient, *client), text);
    m_clients.send(*client, reply);
}
