/*
 * Owns every open connection in a vector indexed by its descriptor number, and stamps each with a
 * serial that is never reused. It is each connection's Owner, and also its Reader unless one was
 * set before add(). Every failure goes through fail() to drop(). drop() closes the connection and
 * moves it to m_departed, and one queued call deletes it once control is back in the event loop.
 * That way, a watch callback that caused the drop never returns into a deleted object.
 */
#include "gateway/clientregistry.h"

#include "core/eventlog.h"
#include "gateway/gatewaylogging.h"

#include <algorithm>

ClientRegistry::ClientRegistry(EventLog& log, QObject* parent) : QObject(parent), m_log(log) {}

ClientRegistry::~ClientRegistry()
{
    // The connections close with the registry, silently: the log may be gone.
    m_byHandle.clear();
    m_departed.clear();
}

ClientConnection& ClientRegistry::add(SocketCalls::Descriptor descriptor, QString address)
{
    ClientConnection::Owner& owner = *this;
    // The reader is fixed per connection when it is added; a later setReader affects only later
    // clients.
    ClientConnection::Reader& reader = m_reader ? *m_reader : *this;
    auto client = std::make_unique<ClientConnection>(owner, reader, descriptor, ++m_lastSerial,
                                                     std::move(address));
    const size_t index = size_t(client->handle());
    // Grows to at least index + 1 and at least double: with size 8, handle 9 gives 16 and handle
    // 40 gives 41.
    if (index >= m_byHandle.size())
        m_byHandle.resize(std::max(index + 1, m_byHandle.size() * 2));
    ClientConnection& c = *client;
    m_byHandle[index] = std::move(client);
    // Counts the filled slots, so connections() can reserve the list.
    ++m_clientCount;
    ++m_counts.accepted;
    m_log.showPlainStatus(QStringLiteral("OnClientConnect "), c.address());
    return c;
}

ClientConnection* ClientRegistry::FindClient(int32_t handle) const
{
    // Negative or out-of-range handles, and slots emptied by drop, give null.
    if (handle < 0 || size_t(handle) >= m_byHandle.size())
        return nullptr;
    return m_byHandle[size_t(handle)].get();
}

ClientConnection* ClientRegistry::liveClient(int32_t handle, uint64_t serial) const
{
    ClientConnection* found = FindClient(handle);
    // With handle 7 and serial 3 dropped and handle 7 reused with serial 9, liveClient(7, 3) gives
    // null.
    return found && found->serial() == serial ? found : nullptr;
}

QList<ClientConnection*> ClientRegistry::connections() const
{
    QList<ClientConnection*> list;
    list.reserve(m_clientCount);
    for (const auto& c : m_byHandle)
        if (c)
            list.append(c.get());
    // The vector is ordered by handle, which the system reuses, so acceptance order comes from the
    // serial.
    std::sort(list.begin(), list.end(), [](const ClientConnection* a, const ClientConnection* b) {
        return a->serial() < b->serial();
    });
    return list;
}

bool ClientRegistry::send(ClientConnection& client, QByteArrayView bytes)
{
    if (!client.isOpen())
        return false;
    // Checked before sending: 60 KB unsent plus a 5 KB reply passes 64 KB, so nothing is sent and
    // the client is dropped.
    if (!fits(client, bytes.size())) {
        qCWarning(lcServer) << "client" << client.address() << "left"
                            << client.unsentBytes() + bytes.size() << "bytes unread; disconnected";
        ++m_counts.errors;
        fail(client);
        return false;
    }
    const qint64 sent = client.send(bytes);
    if (sent < 0) {
        qCDebug(lcServer) << "client" << client.address()
                          << "send failed:" << SocketCalls::errorText(client.lastError());
        ++m_counts.errors;
        fail(client);
        return false;
    }
    // The whole message counts, including the part left queued.
    m_counts.bytesOut += quint64(bytes.size());
    // A queued-only send shows OnClientWrite later, from handedOver.
    if (sent > 0)
        m_log.showPlainStatus(QStringLiteral("OnClientWrite"));
    return true;
}

void ClientRegistry::handedOver(ClientConnection&)
{
    m_log.showPlainStatus(QStringLiteral("OnClientWrite"));
}

void ClientRegistry::writeFailed(ClientConnection& client, int error)
{
    qCDebug(lcServer) << "client" << client.address()
                      << "send failed:" << SocketCalls::errorText(error);
    ++m_counts.errors;
    fail(client);
}

void ClientRegistry::readable(ClientConnection& client)
{
    // Nobody reads requests: the bytes are dropped, the client's close is still seen.
    char scratch[512];
    const qint64 got = client.receive(scratch, sizeof scratch);
    if (got > 0) {
        m_log.showPlainStatus(QStringLiteral("OnClientRead "), client.address());
        return;
    }
    // Would-block means nothing waits now, so the connection stays; a 0 read is the peer's close
    // and is failed like an error.
    if (got < 0 && SocketCalls::wouldBlock(client.lastError()))
        return;
    if (got < 0)
        qCDebug(lcServer) << "client" << client.address()
                          << "failed:" << SocketCalls::errorText(client.lastError());
    fail(client);
}

void ClientRegistry::fail(ClientConnection& client)
{
    m_log.showPlainStatus(QStringLiteral("OnClientError"));
    drop(client);
}

void ClientRegistry::dropAll()
{
    // connections() returns a copy, so drop emptying slots does not disturb the loop.
    for (ClientConnection* c : connections())
        drop(*c);
}

void ClientRegistry::drop(ClientConnection& client)
{
    const size_t index = size_t(client.handle());
    // Repeated drops, or a connection no longer in its slot, do nothing, so a second fail logs
    // nothing more.
    if (!client.isOpen() || index >= m_byHandle.size() || m_byHandle[index].get() != &client)
        return;
    m_log.showPlainStatus(QStringLiteral("OnClientDisconnect "), client.address());
    client.close();
    // Not deleted here: the caller may be inside this connection's watch callback.
    m_departed.push_back(std::move(m_byHandle[index]));
    --m_clientCount;
    // One posted cleanup serves every drop until it runs.
    if (!m_departedCleanupPosted) {
        m_departedCleanupPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_departedCleanupPosted = false;
                m_departed.clear();
            },
            Qt::QueuedConnection);
    }
}
