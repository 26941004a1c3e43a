#pragma once

#include "core/descriptorwatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

// The bytes a descriptor has not taken yet, in order, and the write watch that hands them
// on: the one outgoing queue of the serial line and of every client connection.
//
// send() hands bytes to the descriptor at once when nothing waits and queues what it does
// not take; bytes sent while others wait go behind them. A write watch, made the first
// time something waits and enabled only while something does, hands the queue on as the
// descriptor takes more, and tells the owner what became of it.
class WriteQueue
{
public:
    // The queue's owner writes the descriptor and hears what the write watch did.
    class Owner
    {
    public:
        // Writes without waiting: the bytes the descriptor took, 0 when it takes none now,
        // -1 when the write failed (the owner keeps the reason).
        virtual qint64 writeSome(const char* data, qint64 size) = 0;
        // The write watch handed bytes on.
        virtual void handedOver() {}
        // The write watch's write failed; the watch is off, the bytes stay queued.
        virtual void writeFailed() = 0;

    protected:
        ~Owner() = default;
    };

    WriteQueue(qintptr descriptor, Owner& owner);
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Bytes queued that the descriptor has not taken yet.
    qint64 size() const { return m_bytes.size() - m_from; }
    bool isEmpty() const { return size() == 0; }

    // The bytes the descriptor took now (0 when they went behind bytes still waiting), or
    // -1 when the write failed; nothing is queued then.
    qint64 send(QByteArrayView bytes)
    {
        if (isEmpty()) {
            // The usual case: the descriptor takes everything at once.
            const qint64 taken = m_owner.writeSome(bytes.data(), bytes.size());
            if (taken == bytes.size() || taken < 0)
                return taken;
            queue(bytes.sliced(taken));
            return taken;
        }
        queue(bytes);
        return 0;
    }
    // Hands waiting bytes on until the descriptor takes no more, without waiting: the
    // bytes taken, or -1 when a write failed. The watch goes off once nothing waits.
    qint64 flush();
    // Drops what waits; the watch goes off.
    void clear();
    // The watch goes off with the bytes kept (a dead descriptor would wake it again and
    // again); the next send() that leaves bytes waiting turns it on again.
    void stopWatch();

private:
    void queue(QByteArrayView bytes);
    void onWritable();

    qintptr m_descriptor;
    Owner& m_owner;
    // The waiting bytes begin at m_from: what the descriptor took is not moved out of the
    // way at every write.
    QByteArray m_bytes;
    qsizetype m_from = 0;
    std::unique_ptr<DescriptorWatch> m_watch;
};
