#pragma once

#include "core/logtext.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>

enum class PacketDirection { Request, Reply };

// The one-line text of a packet for the event log: the operation and the object it
// concerns, by the names of the object table, and optionally the data bytes. It keeps no
// state; its texts are used only in log and status lines.
class PacketDecoder
{
public:
    static QString PacketToText(PacketDirection direction, QByteArrayView bytes, uint8_t op,
                                bool byteDump);
    // The same text without the byte dump, made only when it is shown: it keeps the
    // packet's header bytes (all that text reads), not the text.
    static LogText packetText(PacketDirection direction, QByteArrayView bytes, uint8_t op);
};
