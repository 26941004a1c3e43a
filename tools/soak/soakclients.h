#pragma once

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

// Counts shared by every client of a soak run.
struct SoakStats
{
    qint64 requests = 0;
    qint64 replies = 0;
    qint64 busy = 0;
    qint64 timeouts = 0;
    qint64 dropped = 0;     // connections the agent closed under a tagged client
    qint64 slowDropped = 0; // connections the agent closed under a slow reader
    qint64 slowRequests = 0;
    qint64 slowBytesRead = 0;
    QStringList misdeliveries; // one readable line each
};

// The reply the simulated exchange gives to a read of an object it has no meaning for:
// result 0, object, index, then object, index, 0xEE, 0x23. The busy reply: 255, object.
QByteArray expectedReply(uint8_t object, uint8_t index);
QByteArray busyReply(uint8_t object);

// A client that asks for objects whose replies it can recognise, one request at a time,
// and checks every byte it gets: a reply that is not the one to its own request is a
// misdelivery. Its own index keeps its requests apart from other clients'; some requests
// are shared with every client (so the cache answers them) and some carry a data byte.
// A reply that does not come within the time-out ends the connection, and the client
// starts over on a new one, so a late reply can never be taken for the next one.
class TaggedClient : public QObject
{
    Q_OBJECT
public:
    TaggedClient(int id, quint16 port, SoakStats& stats, QObject* parent = nullptr);
    void start();
    void stop();

private:
    void connectNow();
    void sendNext();
    void onReadyRead();
    void onTimeout();
    void restart(int delayMs);
    void misdelivered(const QString& what);

    int m_id;
    quint16 m_port;
    SoakStats& m_stats;
    QTcpSocket* m_socket = nullptr;
    QTimer m_timeout;
    QTimer m_next;
    QByteArray m_request;
    QByteArray m_buffer;
    bool m_waiting = false;
    bool m_running = false;
    QRandomGenerator m_random;
};

// A client that sends read requests the cache answers at once, in bursts, and reads its
// replies only a few bytes at a time, with a small receive buffer: the agent must neither
// grow without bound for it nor give it anything but its own replies, in order.
class SlowReader : public QObject
{
    Q_OBJECT
public:
    SlowReader(int id, quint16 port, SoakStats& stats, QObject* parent = nullptr);
    void start();
    void stop();

private:
    void connectNow();
    void burst();
    void readSome();
    void check();

    int m_id;
    quint16 m_port;
    SoakStats& m_stats;
    QTcpSocket* m_socket = nullptr;
    QTimer m_burst;
    QTimer m_read;
    QByteArray m_buffer;
    bool m_running = false;
};
