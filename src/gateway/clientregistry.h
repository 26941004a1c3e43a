#pragma once

#include "gateway/clientconnection.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class EventLog;

// The connected clients of the listening socket. A client is known by its socket handle
// (the connection's descriptor) while it is connected, and by a serial number never given
// twice in a run; its address is kept from the moment it connects, since a closed socket
// no longer reports it.
//
// Also the one path of bytes to a client, bounded, and the one end of a connection: a
// client whose send fails or that stops reading is disconnected here, with the status
// lines that say so. A connection's reads go to the reader (the request handling); without
// one, what a client sends is dropped and only its close is seen.
class ClientRegistry : public QObject,
                       private ClientConnection::Owner,
                       private ClientConnection::Reader
{
    Q_OBJECT
public:
    // Most bytes a client may leave unsent (not yet taken by the system) before it is
    // disconnected. A client that waits for each answer has at most one reply of at most
    // 2 KB outstanding; 64 KB lies far beyond that and beyond what the system's own socket
    // buffers hold, so only a client that has stopped reading reaches it.
    static constexpr qint64 ClientUnsentLimit = 64 * 1024;

    explicit ClientRegistry(EventLog& log, QObject* parent = nullptr);
    ~ClientRegistry() override;

    // Reads every client accepted from now on.
    void setReader(ClientConnection::Reader& reader) { m_reader = &reader; }

    // Takes over an accepted, non-blocking descriptor as a new client ("OnClientConnect"
    // with the address).
    ClientConnection& add(SocketCalls::Descriptor descriptor, QString address);

    // The connected client with this handle, or none.
    ClientConnection* FindClient(int32_t handle) const;
    // The connection with this handle when it is still the one with this serial number;
    // none when that one has gone, even if a newer client has since been given the
    // same handle.
    ClientConnection* liveClient(int32_t handle, uint64_t serial) const;
    int clientCount() const { return m_clientCount; }
    // The connections, in the order they were accepted.
    QList<ClientConnection*> connections() const;

    // The connections since the start: accepted, ended by an error on the way out (a failed
    // send, a client that stopped reading; a reset seen by the request reader is counted
    // there), and the bytes handed to them.
    struct Counts
    {
        quint64 accepted = 0;
        quint64 errors = 0;
        quint64 bytesOut = 0;
    };
    const Counts& counts() const { return m_counts; }

    // Whether bytes more can go to client without passing ClientUnsentLimit.
    bool fits(const ClientConnection& client, qsizetype bytes) const
    {
        return client.unsentBytes() + bytes <= ClientUnsentLimit;
    }
    // The one path of bytes to a client: handed to the system at once, the rest queued.
    // A client whose unsent bytes would then exceed ClientUnsentLimit has stopped
    // reading, and one whose send fails has gone: either is disconnected ("OnClientError")
    // and the answer is false.
    bool send(ClientConnection& client, QByteArrayView bytes);
    // "OnClientError", then the failed connection is dropped; nothing else is touched.
    void fail(ClientConnection& client);
    // Every client disconnected, as drop() does it.
    void dropAll();

private:
    void handedOver(ClientConnection& client) override;
    void writeFailed(ClientConnection& client, int error) override;
    void readable(ClientConnection& client) override;
    // "OnClientDisconnect" with the address; the connection is closed and forgotten, and
    // deleted from the event loop later (it may be inside one of its watches now).
    void drop(ClientConnection& client);

    EventLog& m_log;
    ClientConnection::Reader* m_reader = nullptr;
    // The connections by handle: a descriptor is a small number, so the handle indexes
    // the vector, and finding a client does not walk the others.
    std::vector<std::unique_ptr<ClientConnection>> m_byHandle;
    int m_clientCount = 0;
    uint64_t m_lastSerial = 0;
    // Closed connections, deleted from the event loop after the watch that closed them.
    std::vector<std::unique_ptr<ClientConnection>> m_departed;
    bool m_departedCleanupPosted = false;
    Counts m_counts;
};
