#include "link/pendingrequest.h"

#include <algorithm>
#include <cstring>

void RequestBytes::assign(QByteArrayView bytes)
{
    m_size = uint16_t(std::min<qsizetype>(bytes.size(), Capacity));
    if (m_size > 0)
        std::memcpy(m_bytes.data(), bytes.data(), m_size);
}

PendingRequest& PendingRequestTable::StorePendingRequest(uint8_t seq)
{
    // A record still under this key never got its reply (or was stored while the
    // port was closed); the newer request displaces it.
    if (!m_used[seq]) {
        m_used[seq] = true;
        ++m_count;
    }
    PendingRequest& record = m_records[seq];
    record.Kind = 0;
    record.Op = 0;
    record.ClientHandle = 0;
    record.ClientSerial = 0;
    record.Data = QByteArrayView();
    record.DataLength = 0;
    return record;
}

std::optional<PendingRequest> PendingRequestTable::TakePendingRequest(uint8_t seq)
{
    if (!m_used[seq])
        return std::nullopt;
    m_used[seq] = false;
    --m_count;
    return m_records[seq];
}

void PendingRequestTable::clear()
{
    m_used.fill(false);
    m_count = 0;
}
