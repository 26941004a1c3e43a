/*
 * Pairs each incoming reply with its pending request by sequence number, then hands it to the
 * cache offer and to the route for the request's kind.
 */
#include "link/packetdispatcher.h"

#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/logtags.h"
#include "data/packetdecoder.h"
#include "link/packetsender.h"

PacketDispatcher::PacketDispatcher(EventLog& log, LinkControl& link, PacketSender& sender)
    : m_log(log), m_link(link), m_sender(sender)
{
}

void PacketDispatcher::setRoute(uint8_t kind, Route route)
{
    m_routes[kind] = std::move(route);
}

void PacketDispatcher::DispatchPacket(uint8_t seq, QByteArray payload)
{
    // This check comes before the lookup, so an unmatched frame still triggers the restoration log
    // and notice.
    if (m_link.frameArrived()) {
        m_log.WriteLog(LogTag::Ok, QStringLiteral("Obnova komunikace s ústřednou"));
        if (m_restored)
            m_restored();
    }

    const std::optional<PendingRequest> record = m_sender.TakePendingRequest(seq);
    // An unknown sequence number is dropped without calling replyMatched.
    if (!record)
        return;

    // Taken before the routes, which may change the payload in place.
    const LogText text = PacketDecoder::packetText(PacketDirection::Reply, payload, record->Op);
    try {
        if (m_cacheOffer)
            m_cacheOffer(*record, payload);
        if (const Route& route = m_routes[record->Kind])
            route(*record, payload, text);
    } catch (...) {
        // replyMatched runs on both paths, so a throwing route still releases the link before the
        // error propagates.
        m_link.replyMatched(record->Kind);
        throw;
    }
    m_link.replyMatched(record->Kind);
}
