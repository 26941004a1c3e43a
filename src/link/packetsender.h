#pragma once

#include "core/logtext.h"
#include "link/pendingrequest.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

class EventLog;
class PacketPort;

// The one path by which packets leave the agent, with the sequence counter and the
// table of requests whose replies are awaited.
class PacketSender
{
public:
    PacketSender(EventLog& log, PacketPort& port);

    // Shows tag and text on the status line (and logs them when Com_LocOut is on);
    // writes the frame only when the port is open and the payload not empty, and only
    // a written packet advances PacketCounter. The text is made only when it is logged
    // or the status line is shown.
    void SendPacket(const QString& tag, const LogText& text, QByteArrayView payload);

    // Records the request that the next SendPacket will carry, under the current
    // PacketCounter. clientHandle and clientSerial name the connection of a pkClient
    // request.
    void StorePendingRequest(uint8_t kind, QByteArrayView payload, int32_t clientHandle = 0,
                             uint64_t clientSerial = 0);
    std::optional<PendingRequest> TakePendingRequest(uint8_t seq);

    uint8_t PacketCounter() const { return m_counter; }
    PendingRequestTable& table() { return m_table; }
    const PendingRequestTable& table() const { return m_table; }

private:
    EventLog& m_log;
    PacketPort& m_port;
    uint8_t m_counter = 1; // the first packet of the run carries 1; 255 is followed by 0
    PendingRequestTable m_table;
};
