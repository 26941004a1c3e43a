#include "core/writequeue.h"

WriteQueue::WriteQueue(qintptr descriptor, Owner& owner) : m_descriptor(descriptor), m_owner(owner)
{
}

WriteQueue::~WriteQueue() = default;

void WriteQueue::queue(QByteArrayView bytes)
{
    // The part already taken is dropped first, so the queue never holds more than what
    // waits.
    if (m_from > 0) {
        m_bytes.remove(0, m_from);
        m_from = 0;
    }
    m_bytes.append(bytes.data(), bytes.size());
    if (m_watch)
        m_watch->setEnabled(true);
    else
        m_watch = std::make_unique<DescriptorWatch>(m_descriptor, DescriptorWatch::Kind::Write,
                                                    [this] { onWritable(); });
}

qint64 WriteQueue::flush()
{
    qint64 taken = 0;
    while (!isEmpty()) {
        const qint64 w = m_owner.writeSome(m_bytes.constData() + m_from, size());
        if (w < 0)
            return -1;
        if (w == 0)
            break;
        m_from += w;
        taken += w;
    }
    if (isEmpty()) {
        // Everything is out: the memory goes (a backlog is rare), and so does the watch's
        // place among the descriptors the event loop waits for.
        m_bytes = QByteArray();
        m_from = 0;
        if (m_watch)
            m_watch->setEnabled(false);
    }
    return taken;
}

void WriteQueue::onWritable()
{
    const qint64 taken = flush();
    if (taken < 0) {
        m_watch->setEnabled(false);
        m_owner.writeFailed();
        return;
    }
    if (taken > 0)
        m_owner.handedOver();
}

void WriteQueue::clear()
{
    m_bytes = QByteArray();
    m_from = 0;
    stopWatch();
}

void WriteQueue::stopWatch()
{
    if (m_watch)
        m_watch->setEnabled(false);
}
