/*
 * Carries out the connection's own socket calls. receive() reads straight from the descriptor,
 * while send() goes through the WriteQueue. writeSome, handedOver and writeFailed are the queue's
 * Owner hooks, which take bytes to the system and pass results on to the registry. close() is
 * guarded by isOpen(), so the destructor and earlier explicit closes may both run it.
 */
#include "gateway/clientconnection.h"

// The handle is copied from the descriptor here, so it and the log name stay the same after
// close() sets the descriptor to invalid.
ClientConnection::ClientConnection(Owner& owner, Reader& reader, SocketCalls::Descriptor descriptor,
                                   uint64_t serial, QString address)
    : m_owner(owner), m_descriptor(descriptor), m_handle(int32_t(descriptor)), m_serial(serial),
      m_address(std::move(address)),
      m_logName(m_address + QLatin1Char(':') + QString::number(m_handle)), m_out(descriptor, *this),
      m_readWatch(descriptor, DescriptorWatch::Kind::Read,
                  [this, &reader] { reader.readable(*this); })
{
}

ClientConnection::~ClientConnection()
{
    close();
}

qint64 ClientConnection::receive(char* buffer, qint64 size)
{
    // A closed connection reads as 0 bytes, which a reader takes for the peer's close.
    if (!isOpen())
        return 0;
    const qint64 got = SocketCalls::receive(m_descriptor, buffer, size);
    if (got < 0)
        m_lastError = SocketCalls::lastError();
    return got;
}

qint64 ClientConnection::send(QByteArrayView bytes)
{
    // No socket call is made here, so lastError keeps its earlier value.
    if (!isOpen())
        return -1;
    return m_out.send(bytes);
}

qint64 ClientConnection::writeSome(const char* data, qint64 size)
{
    const qint64 sent = SocketCalls::send(m_descriptor, data, size);
    if (sent >= 0)
        return sent;
    m_lastError = SocketCalls::lastError();
    // Would-block means the system took nothing now; 0 keeps every byte queued, while any other
    // error gives -1.
    return SocketCalls::wouldBlock(m_lastError) ? 0 : -1;
}

void ClientConnection::handedOver()
{
    m_owner.handedOver(*this);
}

void ClientConnection::writeFailed()
{
    m_owner.writeFailed(*this, m_lastError);
}

void ClientConnection::close()
{
    if (!isOpen())
        return;
    // The watches leave the event loop before the descriptor is closed: its number may
    // belong to a new connection at once.
    m_readWatch.setEnabled(false);
    m_out.clear();
    SocketCalls::close(m_descriptor);
    m_descriptor = SocketCalls::InvalidDescriptor;
}
