#pragma once

#include <QByteArray>
#include <cstdint>

class ExtensionTable;

// The agent's own request packets: the polls' queries, the clearing of a TRAP record and
// the write of the message indications. Each is the request header (operation code,
// object code, index), then its data.
class RequestBuilder
{
public:
    static QByteArray BuildNumbersQuery();
    static QByteArray BuildLineStatusQuery();
    // Reads the TRAP record at the builder's index, then moves the index on: the queries
    // cycle through the exchange's four records, 0, 1, 2, 3, 0, ...
    QByteArray BuildTrapQuery();
    // Zeros written over one TRAP record.
    static QByteArray BuildTrapClear(uint8_t index);
    // The four counters of every row in use, in table order, each row's in position order.
    static QByteArray BuildMessagesWrite(const ExtensionTable& table);

private:
    int TrapIndex = 0; // 0..3: the TRAP record the next query asks for
};
