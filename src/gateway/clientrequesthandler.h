#pragma once

#include "core/latencyhistogram.h"
#include "core/logtext.h"
#include "gateway/clientconnection.h"
#include "gateway/heldrequest.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class EventLog;
class PacketDispatcher;
class PacketSender;
class ResponseCache;
struct CacheEntry;
class ClientRegistry;
class LinkControl;
struct PendingRequest;

// Reads what clients send and decides what happens to it: answered from the cache,
// forwarded to the exchange when the link is idle, held in the one slot while it is busy,
// or refused with the two-byte busy reply. Also delivers the exchange's reply to the
// client that asked.
class ClientRequestHandler : public QObject, private ClientConnection::Reader
{
    Q_OBJECT
public:
    // The request buffer: one read notification takes at most this many bytes.
    static constexpr int RequestBufferSize = 500;
    // First byte of the agent's own reply to a request it cannot take now; the second
    // byte is the request's object code.
    static constexpr uint8_t BusyCode = 255;

    // Reads every client of clients accepted from now on.
    ClientRequestHandler(EventLog& log, LinkControl& link, PacketSender& sender,
                         ResponseCache& cache, ClientRegistry& clients, QObject* parent = nullptr);

    // The replies to client requests, and every reply offered to the cache.
    void registerRoutes(PacketDispatcher& dispatcher);

    void setStackable(bool on) { m_stackable = on; }
    bool Stackable() const { return m_stackable; }
    const HeldRequest& heldRequest() const { return m_held; }
    // True while one of the agent's own actions is due: it goes out first when the link
    // becomes idle, so a client request finds the link busy until its reply is in.
    void setOwnActionDue(std::function<bool()> due) { m_ownActionDue = std::move(due); }

    // The link has become idle and no action of the agent's own is due: the held request
    // goes out now instead of waiting for another client's read. Nothing when none is
    // held or its client has gone.
    void sendHeldRequest();

    // What became of the clients' requests since the start. A request is looked up in the
    // cache (hit or miss, while the cache is on), then forwarded, held or refused with
    // the busy reply; a held request counts again when it is forwarded.
    struct Counts
    {
        quint64 cacheHits = 0;
        quint64 cacheMisses = 0;
        quint64 forwarded = 0;
        quint64 held = 0;
        quint64 refusedBusy = 0;
        quint64 bytesIn = 0; // read from the clients
        quint64 resets = 0;  // connections that failed while read (a close is none)
    };
    const Counts& counts() const { return m_counts; }
    // From the write of a client's request to the arrival of its reply.
    const LatencyHistogram& roundTrip() const { return m_roundTrip; }

    // One read of client (at most RequestBufferSize bytes): one request.
    void handleRequest(ClientConnection& client, QByteArrayView request);
    // Reads that brought bytes, since the start.
    quint64 requestsRead() const { return m_requestsRead; }

    // The dispatcher's route for a reply to a pkClient request: the "<COM" line, the
    // reply unchanged to the very connection that asked (nobody when it has gone, even if
    // its handle now belongs to a newer client), then the ">IP:" line.
    void deliverClientReply(const PendingRequest& record, QByteArrayView reply,
                            const LogText& text);

private:
    // One read of at most RequestBufferSize bytes into the request buffer: one request.
    // What is left stays with the system until the next notification. The client's close
    // or failure ends the connection.
    void readable(ClientConnection& client) override;
    bool linkFreeForClients() const;
    bool answerFromCache(ClientConnection& client, QByteArrayView request);
    const QString& hitRequestText(QByteArrayView request);
    const QString& hitReplyText(const CacheEntry& entry, QByteArrayView reply);
    // Logs "<IP:", sends the request, its reply awaited, and logs ">COM" (Com_Out).
    void forward(ClientConnection& client, QByteArrayView request);
    void hold(ClientConnection& client, QByteArrayView request);
    void refuse(ClientConnection& client, QByteArrayView request);
    // "<IP:", ">IP:" or "<IP Err:" followed by the client's address, ":" and its handle.
    static QString tagOf(const QString& prefix, const ClientConnection& client);

    EventLog& m_log;
    LinkControl& m_link;
    PacketSender& m_sender;
    ResponseCache& m_cache;
    ClientRegistry& m_clients;
    bool m_stackable = false;
    std::function<bool()> m_ownActionDue;
    HeldRequest m_held;
    quint64 m_requestsRead = 0;
    // The request buffer, reused for every read: the connection reads straight into it.
    char m_request[RequestBufferSize];
    // The log texts of the last cache hit: many clients polling the same object are
    // answered from one entry again and again, and its texts are made once. The request's
    // text depends on its first bytes only (a shorter request can match a longer stored
    // one, so it is not the entry's); the reply's on the entry as stored.
    struct HitTexts
    {
        QByteArray requestHead; // the first bytes of the request whose text is kept
        QString request;
        uint64_t replyGeneration = 0; // the entry whose reply text is kept; 0 for none
        QString reply;
    };
    HitTexts m_hitTexts;
    Counts m_counts;
    LatencyHistogram m_roundTrip;
};
