// RequestBuilder: the request packets the agent sends of its own accord.

#include "data/requestbuilder.h"

#include "data/extensiontable.h"

#include <algorithm>

namespace {

// Request header: operation code, object code, index.
QByteArray request(uint8_t op, uint8_t object, uint8_t index)
{
    // Each header byte is the code cast to char, so a numbers query reads 0, 14, 0 and a read of
    // TRAP record 2 reads 0, 1, 2.
    QByteArray packet(3, '\0');
    packet[0] = char(op);
    packet[1] = char(object);
    packet[2] = char(index);
    return packet;
}

constexpr uint8_t OpRead = 0;
constexpr uint8_t OpWrite = 1;
constexpr uint8_t ObjSms = 1;         // TRAP records
constexpr uint8_t ObjNumbers = 14;    // "Čísla linek"
constexpr uint8_t ObjMessages = 17;   // "Zprávy"
constexpr uint8_t ObjLineStatus = 22; // "Stav linek"
constexpr int TrapClearLength = 254;  // 3 header bytes and 251 zeros
constexpr int TrapRecords = 4;

} // namespace

QByteArray RequestBuilder::BuildNumbersQuery()
{
    return request(OpRead, ObjNumbers, 0);
}

QByteArray RequestBuilder::BuildLineStatusQuery()
{
    return request(OpRead, ObjLineStatus, 0);
}

QByteArray RequestBuilder::BuildTrapQuery()
{
    // The packet asks for the index as it stands, and the index moves on only afterwards, so
    // record 3 is followed by (3 + 1) % 4 = 0.
    const QByteArray packet = request(OpRead, ObjSms, uint8_t(TrapIndex));
    TrapIndex = (TrapIndex + 1) % TrapRecords;
    return packet;
}

QByteArray RequestBuilder::BuildTrapClear(uint8_t index)
{
    QByteArray packet = request(OpWrite, ObjSms, index);
    // The three header bytes are already present, so 254 - 3 = 251 zero bytes follow them.
    packet.append(TrapClearLength - packet.size(), '\0');
    return packet;
}

QByteArray RequestBuilder::BuildMessagesWrite(const ExtensionTable& table)
{
    QByteArray packet = request(OpWrite, ObjMessages, 0);
    // NumberCount is a byte and could exceed the 56 rows of the table; the limit keeps the loop
    // inside the array.
    const int rows = std::min<int>(table.NumberCount, ExtensionTable::MaxNumbers);
    // Three header bytes plus four per row, so ten rows make 43 bytes with one allocation.
    packet.reserve(packet.size() + 4 * rows);
    for (int i = 0; i < rows; ++i) {
        // The counters go out in stored order, and SetMailboxCounts and AddMailboxCounts have
        // already put the second and third values in crossed positions.
        for (uint8_t count : table.Numbers[i].counts) // positions 0, 1, 2, 3
            packet.append(char(count));
    }
    return packet;
}
