#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <optional>

enum PendingKind : uint8_t {
    pkClient = 1,
    pkMailboxWrite = 3,
    pkTrapQuery = 4,
    pkNumbersQuery = 5,
    pkLineStatus = 6,
};

// The first bytes of a request, kept inside the record: a record is filled in place for
// every request, and nothing is allocated for it.
class RequestBytes
{
public:
    static constexpr int Capacity = 256;

    // Keeps the first Capacity bytes of bytes at most.
    void assign(QByteArrayView bytes);
    RequestBytes& operator=(QByteArrayView bytes)
    {
        assign(bytes);
        return *this;
    }

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const char* data() const { return m_bytes.data(); }
    QByteArrayView view() const { return QByteArrayView(m_bytes.data(), m_size); }
    operator QByteArrayView() const { return view(); }
    QByteArray toByteArray() const { return view().toByteArray(); }

private:
    std::array<char, Capacity> m_bytes{};
    uint16_t m_size = 0;
};

// What the agent remembers of a sent request until its reply arrives.
struct PendingRequest
{
    static constexpr int DataCapacity = RequestBytes::Capacity;

    uint8_t Kind = 0;
    uint8_t Op = 0;
    int32_t ClientHandle = 0;
    // The connection's serial number beside its handle (0: no client): the system reuses
    // a closed socket's handle, and a reply must not reach a newer client that got the
    // same number.
    uint64_t ClientSerial = 0;
    RequestBytes Data;      // at most DataCapacity bytes of the request payload
    int32_t DataLength = 0; // the request's full length
    qint64 SentAt = 0;      // monotonicNanoseconds() when it was recorded, just before the send
};

// Records keyed by the sequence number, one slot for each of its 256 values, reused for
// every request. (The number itself is the key: its decimal text would name the same
// record and cost a string per request.)
class PendingRequestTable
{
public:
    // The record under key seq, emptied for a new request; a record still under that key
    // is displaced.
    PendingRequest& StorePendingRequest(uint8_t seq);
    // A copy of the record under seq, which leaves the table.
    std::optional<PendingRequest> TakePendingRequest(uint8_t seq);
    int count() const { return m_count; }
    void clear();

private:
    std::array<PendingRequest, 256> m_records{};
    std::array<bool, 256> m_used{};
    int m_count = 0;
};
