#include "link/packetsender.h"

#include "core/eventlog.h"
#include "link/tcommpack.h"

PacketSender::PacketSender(EventLog& log, PacketPort& port) : m_log(log), m_port(port) {}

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
}

void PacketSender::StorePendingRequest(uint8_t kind, QByteArrayView payload, int32_t clientHandle,
                                       uint64_t clientSerial)
{
    PendingRequest& record = m_table.StorePendingRequest(m_counter);
    record.Kind = kind;
    record.Op = payload.isEmpty() ? 0 : uint8_t(payload[0]);
    record.ClientHandle = clientHandle;
    record.ClientSerial = clientSerial;
    // A longer client request is forwarded whole; the record keeps what fits, which
    // is all the cache ever compares (reads are short).
    record.Data = payload;
    record.DataLength = int32_t(payload.size());
}

std::optional<PendingRequest> PacketSender::TakePendingRequest(uint8_t seq)
{
    return m_table.TakePendingRequest(seq);
}
