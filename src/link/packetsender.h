#pragma once

#include "core/logtext.h"
#include "link/pendingrequest.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

class EventLog;
class LinkControl;
class PacketPort;

// The connection a client's request came from: its handle and the serial number that
// tells it from a newer connection with the same handle. Zero for the agent's own.
struct RequestClient
{
    int32_t handle = 0;
    uint64_t serial = 0;
};

// The one path by which packets leave the agent, with the sequence counter and the
// table of requests whose replies are awaited.
class PacketSender
{
public:
    PacketSender(EventLog& log, PacketPort& port, LinkControl& link);

    // Sends a request whose reply is awaited: records it (kind, its first bytes, the
    // client) under the number the frame is about to carry, writes it as SendPacket does
    // under ">COM" with text, and starts the wait for the reply. A write error leaves
    // before the wait starts, the link as it was.
    void sendRequest(uint8_t kind, QByteArrayView payload, const LogText& text,
                     RequestClient client = {});

    // Sends a packet whose reply nobody awaits. Shows tag and text on the status line (and
    // logs them when Com_LocOut is on); writes the frame only when the port is open and
    // the payload not empty, and only a written packet advances PacketCounter. The text
    // is made only when it is logged or the status line is shown.
    void SendPacket(const QString& tag, const LogText& text, QByteArrayView payload);

    std::optional<PendingRequest> TakePendingRequest(uint8_t seq);

    uint8_t PacketCounter() const { return m_counter; }
    // Frames written to the port since the start.
    quint64 framesSent() const { return m_framesSent; }
    PendingRequestTable& table() { return m_table; }
    const PendingRequestTable& table() const { return m_table; }

private:
    // Records the request that the next SendPacket will carry, under the current
    // PacketCounter.
    void recordRequest(uint8_t kind, QByteArrayView payload, RequestClient client);

    EventLog& m_log;
    PacketPort& m_port;
    LinkControl& m_link;
    uint8_t m_counter = 1; // the first packet of the run carries 1; 255 is followed by 0
    PendingRequestTable m_table;
    quint64 m_framesSent = 0;
};
