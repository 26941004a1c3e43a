#pragma once

#include "core/descriptorwatch.h"
#include "core/writequeue.h"
#include "gateway/socketcalls.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>

// One accepted client connection: its descriptor, read and written by the agent itself.
//
// A read watch tells the reader that bytes (or the peer's close) wait; the reader reads
// them with receive() into a buffer of its own. send() hands bytes to the system at once;
// what the system does not take waits in the connection's WriteQueue, in order, and
// its write watch hands it on as the system takes more. Nothing is buffered on the
// receiving side: what the reader does not read stays in the system, and TCP flow control
// holds a flooding client back.
//
// Both watches call back from the event loop, so neither callee may destroy the connection:
// close() only stops them and closes the descriptor, and the owner deletes the object
// later, outside the watches' functions.
class ClientConnection : private WriteQueue::Owner
{
public:
    // Hears that the connection can be read: it reads with receive().
    class Reader
    {
    public:
        // The read watch fired: bytes, the peer's close or an error wait.
        virtual void readable(ClientConnection& connection) = 0;

    protected:
        ~Reader() = default;
    };

    // What a connection's writing reports to the one that owns it.
    class Owner
    {
    public:
        // The write watch handed queued bytes to the system.
        virtual void handedOver(ClientConnection& connection) = 0;
        // The write watch's send failed; error as SocketCalls::lastError gives it.
        virtual void writeFailed(ClientConnection& connection, int error) = 0;

    protected:
        ~Owner() = default;
    };

    // Takes over descriptor (already non-blocking) and starts the read watch.
    ClientConnection(Owner& owner, Reader& reader, SocketCalls::Descriptor descriptor,
                     uint64_t serial, QString address);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // The descriptor's number, as the log tags show it. The system gives it to a later
    // connection once this one is closed.
    int32_t handle() const { return m_handle; }
    // Never given to another connection of the same run: tells this connection from a
    // later one with the same handle.
    uint64_t serial() const { return m_serial; }
    // The peer's address as the log shows it, remembered when the connection was accepted.
    const QString& address() const { return m_address; }
    // "address:handle", as the log's client tags name a connection; made once.
    const QString& logName() const { return m_logName; }
    bool isOpen() const { return m_descriptor != SocketCalls::InvalidDescriptor; }
    // Bytes queued that the system has not taken yet.
    qint64 unsentBytes() const { return m_out.size(); }

    // One read without waiting; see SocketCalls::receive.
    qint64 receive(char* buffer, qint64 size);
    // Sends what the system takes now and queues the rest behind what is queued already.
    // Returns the bytes handed to the system now, or -1 when the send failed (lastError
    // says why).
    qint64 send(QByteArrayView bytes);
    int lastError() const { return m_lastError; }
    // Stops both watches and closes the descriptor; the object stays valid.
    void close();

private:
    qint64 writeSome(const char* data, qint64 size) override;
    void handedOver() override;
    void writeFailed() override;

    Owner& m_owner;
    SocketCalls::Descriptor m_descriptor;
    int32_t m_handle;
    uint64_t m_serial;
    QString m_address;
    QString m_logName;
    int m_lastError = 0;
    WriteQueue m_out;
    DescriptorWatch m_readWatch;
};
