#pragma once

#include <QByteArray>
#include <cstdint>

// The one slot in which a client request waits while the serial link is busy. Besides
// the client's handle it keeps the connection's serial number: the system hands a closed
// connection's handle to later connections, and a held request must never be sent on
// behalf of a newer client that happens to own the same number.
struct HeldRequest
{
    static constexpr int Capacity = 500;

    int32_t ClientHandle = 0;
    uint64_t ClientSerial = 0;
    QByteArray Data; // the request, at most Capacity bytes
    int32_t DataLength = 0;

    // A held request always has bytes: empty reads are never held.
    bool isEmpty() const { return DataLength == 0; }
    void clear()
    {
        ClientHandle = 0;
        ClientSerial = 0;
        Data.clear();
        DataLength = 0;
    }
};
