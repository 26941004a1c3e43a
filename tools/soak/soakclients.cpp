/*
 * Drives the agent's TCP port with two kinds of simulated client and checks every byte they get
 * back. TaggedClient keeps one request in flight on a socket that it rebuilds after any drop,
 * time-out or mismatch, and compares what arrives with expectedReply or busyReply for its own
 * request. SlowReader sends cached reads from a fast timer, drains its socket 64 bytes at a time
 * from a slow one, and parses the replies in sequence. Both add to one SoakStats held by
 * reference. stop clears m_running before aborting, so the disconnect handlers neither count a
 * drop nor reconnect.
 */
#include "soakclients.h"

#include <QHostAddress>

namespace {

// Bounds both a pending reply and a connect attempt. When it runs out, onTimeout tears the
// connection down.
constexpr int ReplyTimeoutMs = 3000;
// Objects the simulated exchange gives no meaning of its own, from the longest-lived
// (0, one hour) to the shortest (200, 10 ms), so the cache both answers and misses.
constexpr uint8_t PlainObjects[] = {0,  2,  3,  4,  11, 12, 13, 15, 16,
                                    18, 19, 20, 21, 23, 26, 30, 200};
// Any client may use this index, so identical requests from different clients can be answered
// alike. Otherwise each client uses 100 plus its id.
constexpr uint8_t SharedIndex = 7;
constexpr uint8_t NumbersObject = 14;
// 3 + 3 * 56 = 171 bytes: three leading bytes, then three for each extension.
constexpr qsizetype NumbersReplyLength = 3 + 3 * 56; // the soak's exchange has 56 extensions

QString hex(const QByteArray& bytes)
{
    // At most 24 bytes are shown, space-separated, with " ..." when more were cut, so a
    // misdelivery line stays short.
    return QString::fromLatin1(bytes.left(24).toHex(' ')) +
           (bytes.size() > 24 ? QStringLiteral(" ...") : QString());
}

// Drops a client's connection at once: its signals no longer reach the owner, and the
// socket goes when control is back in the event loop.
void dropSocket(QTcpSocket*& socket, QObject* owner)
{
    // Null after an earlier drop. The reference is cleared below, so a second call does nothing.
    if (!socket)
        return;
    // Disconnecting first matters because abort can emit disconnected, and the owner's handler
    // would then count a drop and schedule another reconnect.
    socket->disconnect(owner);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace

QByteArray expectedReply(uint8_t object, uint8_t index)
{
    // For object 3 and index 7 this gives 00 03 07 03 07 EE 23.
    const char bytes[] = {0, char(object), char(index), char(object), char(index), '\xEE', '\x23'};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray busyReply(uint8_t object)
{
    return QByteArray("\xFF", 1) + char(object);
}

TaggedClient::TaggedClient(int id, quint16 port, SoakStats& stats, QObject* parent)
    : QObject(parent), m_id(id), m_port(port), m_stats(stats), m_random(quint32(1000 + id))
{
    m_timeout.setSingleShot(true);
    m_next.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &TaggedClient::onTimeout);
    connect(&m_next, &QTimer::timeout, this, &TaggedClient::sendNext);
}

void TaggedClient::start()
{
    m_running = true;
    connectNow();
}

void TaggedClient::stop()
{
    m_running = false;
    m_timeout.stop();
    m_next.stop();
    if (m_socket)
        m_socket->abort();
}

void TaggedClient::connectNow()
{
    // The old socket goes first, so a late reply on it can never land in the fresh buffer.
    dropSocket(m_socket, this);
    m_socket = new QTcpSocket(this);
    m_buffer.clear();
    m_waiting = false;
    // The first request goes out as soon as the connection is up. Later requests come from m_next.
    connect(m_socket, &QTcpSocket::connected, this, &TaggedClient::sendNext);
    connect(m_socket, &QTcpSocket::readyRead, this, &TaggedClient::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_running)
            return;
        ++m_stats.dropped;
        restart(100);
    });
    // A remote close also emits disconnected, whose handler already counts it and restarts, so it
    // is left out here.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            restart(100);
    });
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->connectToHost(QHostAddress::LocalHost, m_port);
    // If this fires before any request, onTimeout restarts without counting a time-out.
    m_timeout.start(ReplyTimeoutMs); // also bounds the connect
}

void TaggedClient::restart(int delayMs)
{
    if (!m_running)
        return;
    m_timeout.stop();
    m_waiting = false;
    // The lambda checks m_running again because stop may come during the delay.
    QTimer::singleShot(delayMs, this, [this] {
        if (m_running)
            connectNow();
    });
    dropSocket(m_socket, this);
}

void TaggedClient::sendNext()
{
    // m_next is not stopped by restart, so it can fire after the socket is gone. This guard drops
    // that call.
    if (!m_running || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const uint8_t object = PlainObjects[m_random.bounded(int(std::size(PlainObjects)))];
    // Kinds 0–2 (30%) use the shared index and 3–9 use the client's own. Kind 9 (10%) also appends
    // a data byte.
    const int kind = m_random.bounded(10);
    const uint8_t index = kind < 3 ? SharedIndex : uint8_t(100 + m_id);
    m_request = QByteArray(1, '\0') + char(object) + char(index);
    if (kind == 9)
        m_request += char(m_random.bounded(256)); // a read with a data byte
    m_buffer.clear();
    m_waiting = true;
    ++m_stats.requests;
    m_socket->write(m_request);
    m_timeout.start(ReplyTimeoutMs);
}

void TaggedClient::misdelivered(const QString& what)
{
    m_stats.misdeliveries
        << QStringLiteral("client %1 asked %2, %3").arg(m_id).arg(hex(m_request), what);
    restart(100);
}

void TaggedClient::onReadyRead()
{
    m_buffer += m_socket->readAll();
    if (!m_waiting) {
        misdelivered(QStringLiteral("got unasked bytes %1").arg(hex(m_buffer)));
        return;
    }
    const uint8_t object = uint8_t(m_request[1]);
    // The reply form is chosen from the first byte received. 0xFF means busy, and anything else
    // must be the seven-byte echo of this request.
    const QByteArray expected = uint8_t(m_buffer[0]) == 0xFF
                                    ? busyReply(object)
                                    : expectedReply(object, uint8_t(m_request[2]));
    // Every byte so far must match the start of the expected reply, and none may run past its end.
    // A partial 00 03 07 passes and waits for the rest, while 00 03 08 fails at once.
    if (!expected.startsWith(m_buffer.left(expected.size())) || m_buffer.size() > expected.size()) {
        misdelivered(QStringLiteral("got %1").arg(hex(m_buffer)));
        return;
    }
    if (m_buffer.size() < expected.size())
        return; // the rest is on its way
    m_timeout.stop();
    m_waiting = false;
    ++m_stats.replies;
    const bool busy = uint8_t(m_buffer[0]) == 0xFF;
    if (busy)
        ++m_stats.busy;
    // After a busy reply the client backs off 10–29 ms. Otherwise the next request follows within
    // 0–3 ms.
    m_next.start(busy ? 10 + m_random.bounded(20) : m_random.bounded(4));
}

void TaggedClient::onTimeout()
{
    // Counts a time-out only when a reply was pending. A stuck connect just reconnects.
    if (m_waiting)
        ++m_stats.timeouts;
    restart(50);
}

SlowReader::SlowReader(int id, quint16 port, SoakStats& stats, QObject* parent)
    : QObject(parent), m_id(id), m_port(port), m_stats(stats)
{
    connect(&m_burst, &QTimer::timeout, this, &SlowReader::burst);
    connect(&m_read, &QTimer::timeout, this, &SlowReader::readSome);
}

void SlowReader::start()
{
    m_running = true;
    connectNow();
    // A request every 5 ms against 64 bytes read every 250 ms (256 bytes/s, about 1.5 replies of
    // 171 bytes), so unread replies pile up on the agent's side.
    m_burst.start(5);
    m_read.start(250);
}

void SlowReader::stop()
{
    m_running = false;
    m_burst.stop();
    m_read.stop();
    if (m_socket)
        m_socket->abort();
}

void SlowReader::connectNow()
{
    dropSocket(m_socket, this);
    m_socket = new QTcpSocket(this);
    m_buffer.clear();
    // Small buffers on our side, so the agent's replies pile up on its side.
    m_socket->setReadBufferSize(512);
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_running)
            return;
        ++m_stats.slowDropped;
        // This reconnects after 200 ms, unless the reader has been stopped by then.
        QTimer::singleShot(200, this, [this] {
            if (m_running)
                connectNow();
        });
    });
    m_socket->connectToHost(QHostAddress::LocalHost, m_port);
}

void SlowReader::burst()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Our own send queue stays small: what the agent does not take waits here.
    if (m_socket->bytesToWrite() > 4096)
        return;
    m_socket->write(QByteArray(1, '\0') + char(NumbersObject) + '\0');
    ++m_stats.slowRequests;
}

void SlowReader::readSome()
{
    if (!m_socket)
        return;
    // At most 64 bytes per call, whatever has arrived.
    const QByteArray bytes = m_socket->read(64);
    m_stats.slowBytesRead += bytes.size();
    m_buffer += bytes;
    check();
}

// The replies, in order: each is the numbers reply or the busy reply.
void SlowReader::check()
{
    // As a static local, this is shared by every SlowReader. Any numbers reply from any reader
    // must equal the first one byte for byte.
    static QByteArray reference; // the first complete numbers reply of the run
    while (!m_buffer.isEmpty()) {
        const uint8_t first = uint8_t(m_buffer[0]);
        // A busy reply is 2 bytes and a numbers reply 171. Any other first byte means the stream
        // is out of step.
        const qsizetype length = first == 0xFF ? 2 : NumbersReplyLength;
        if (first != 0xFF && first != 0) {
            m_stats.misdeliveries
                << QStringLiteral("slow reader %1 got %2").arg(m_id).arg(hex(m_buffer));
            m_buffer.clear();
            return;
        }
        if (m_buffer.size() < length)
            return;
        const QByteArray reply = m_buffer.left(length);
        m_buffer.remove(0, length);
        // A busy reply must be exactly FF 0E. A numbers reply must begin 00 0E 00 and then match
        // the reference.
        bool good = first == 0xFF ? reply == busyReply(NumbersObject)
                                  : reply.startsWith(QByteArray("\0\x0E\0", 3));
        if (good && first == 0) {
            if (reference.isEmpty())
                reference = reply;
            good = reply == reference;
        }
        if (!good) {
            m_stats.misdeliveries
                << QStringLiteral("slow reader %1 got %2").arg(m_id).arg(hex(reply));
            m_buffer.clear();
            return;
        }
    }
}
