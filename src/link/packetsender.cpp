#include "link/packetsender.h"

#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/logtags.h"
#include "core/monotonicclock.h"
#include "link/tcommpack.h"

PacketSender::PacketSender(EventLog& log, PacketPort& port, LinkControl& link)
    : m_log(log), m_port(port), m_link(link)
{
}

void PacketSender::sendRequest(uint8_t kind, QByteArrayView payload, const LogText& text,
                               RequestClient client)
{
    recordRequest(kind, payload, client);
    SendPacket(LogTag::ToExchange, text, payload);
    m_link.startWaiting();
}

void PacketSender::SendPacket(const QString& tag, const LogText& text, QByteArrayView payload)
{
    m_log.ShowStatus(tag, text);
    if (m_log.switches().Com_LocOut)
        m_log.WriteLog(tag, text);
    if (payload.isEmpty() || !m_port.IsOpen())
        return;
    // A write error leaves before the counter moves: the number is used again.
    m_port.WritePacket(m_counter, payload);
    ++m_counter;
    ++m_framesSent;
}

void PacketSender::recordRequest(uint8_t kind, QByteArrayView payload, RequestClient client)
{
    PendingRequest& record = m_table.StorePendingRequest(m_counter);
    record.Kind = kind;
    record.Op = payload.isEmpty() ? 0 : uint8_t(payload[0]);
    record.ClientHandle = client.handle;
    record.ClientSerial = client.serial;
    // A longer client request is forwarded whole; the record keeps what fits, which
    // is all the cache ever compares (reads are short).
    record.Data = payload;
    record.DataLength = int32_t(payload.size());
    record.SentAt = monotonicNanoseconds();
}

std::optional<PendingRequest> PacketSender::TakePendingRequest(uint8_t seq)
{
    return m_table.TakePendingRequest(seq);
}
