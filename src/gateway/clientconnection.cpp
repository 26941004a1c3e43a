#include "gateway/clientconnection.h"

ClientConnection::ClientConnection(Owner& owner, SocketCalls::Descriptor descriptor,
                                   uint64_t serial, QString address)
    : m_owner(owner), m_descriptor(descriptor), m_handle(int32_t(descriptor)), m_serial(serial),
      m_address(std::move(address)),
      m_logName(m_address + QLatin1Char(':') + QString::number(m_handle)),
      m_readWatch(descriptor, DescriptorWatch::Kind::Read, [this] { m_owner.readable(*this); })
{
}

ClientConnection::~ClientConnection()
{
    close();
}

qint64 ClientConnection::receive(char* buffer, qint64 size)
{
    if (!isOpen())
        return 0;
    const qint64 got = SocketCalls::receive(m_descriptor, buffer, size);
    if (got < 0)
        m_lastError = SocketCalls::lastError();
    return got;
}

qint64 ClientConnection::send(QByteArrayView bytes)
{
    if (!isOpen())
        return -1;
    if (unsentBytes() > 0) {
        // Behind bytes still waiting: sent in order by the write watch. The part already
        // taken is dropped first, so the queue never holds more than what waits.
        if (m_unsentFrom > 0) {
            m_unsent.remove(0, m_unsentFrom);
            m_unsentFrom = 0;
        }
        m_unsent.append(bytes.data(), bytes.size());
        return 0;
    }
    qint64 sent = SocketCalls::send(m_descriptor, bytes.data(), bytes.size());
    if (sent < 0) {
        m_lastError = SocketCalls::lastError();
        if (!SocketCalls::wouldBlock(m_lastError))
            return -1;
        sent = 0;
    }
    if (sent == bytes.size())
        return sent;
    m_unsent.append(bytes.data() + sent, bytes.size() - sent);
    if (m_writeWatch)
        m_writeWatch->setEnabled(true);
    else
        m_writeWatch = std::make_unique<DescriptorWatch>(m_descriptor, DescriptorWatch::Kind::Write,
                                                         [this] { flush(); });
    return sent;
}

void ClientConnection::flush()
{
    const qint64 waiting = unsentBytes();
    const qint64 sent =
        waiting > 0 ? SocketCalls::send(m_descriptor, m_unsent.constData() + m_unsentFrom, waiting)
                    : 0;
    if (sent < 0) {
        m_lastError = SocketCalls::lastError();
        if (SocketCalls::wouldBlock(m_lastError))
            return;
        m_writeWatch->setEnabled(false);
        m_owner.writeFailed(*this, m_lastError);
        return;
    }
    m_unsentFrom += sent;
    if (m_unsentFrom == m_unsent.size()) {
        // Everything is out: the memory goes (a backlog is rare), and so does the watch's
        // place among the descriptors the event loop waits for.
        m_unsent = QByteArray();
        m_unsentFrom = 0;
        m_writeWatch->setEnabled(false);
    }
    if (sent > 0)
        m_owner.handedOver(*this);
}

void ClientConnection::close()
{
    if (!isOpen())
        return;
    // The watches leave the event loop before the descriptor is closed: its number may
    // belong to a new connection at once.
    m_readWatch.setEnabled(false);
    if (m_writeWatch)
        m_writeWatch->setEnabled(false);
    SocketCalls::close(m_descriptor);
    m_descriptor = SocketCalls::InvalidDescriptor;
    m_unsent = QByteArray();
    m_unsentFrom = 0;
}
