#pragma once

#include "status/recentlog.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <optional>

class Agent;
class QHttpServer;

// "address:port" with a literal address ("127.0.0.1:9412", "[::1]:9412"); port 0 takes a
// free port. Names are not looked up. None for any other text.
struct StatusEndpoint
{
    QHostAddress address;
    quint16 port = 0;
};
std::optional<StatusEndpoint> parseStatusAddress(const QString& text);

// The listening socket of the endpoint, with the bounds that the HTTP server lacks: at most
// MaxConnections at once (more are closed at once), at most MaxRequestBytes received
// between two answers, and no more than RequestTimeoutMs without an answer (a slow
// request, or a kept-alive connection left idle). A connection past a bound is aborted.
class BoundedListener : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int MaxConnections = 16;
    static constexpr qint64 MaxRequestBytes = 8 * 1024;
    static constexpr int RequestTimeoutMs = 10 * 1000;

    explicit BoundedListener(QObject* parent = nullptr) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_open = 0;
};

// The status and metrics endpoint: GET /metrics and GET /status on one address, answered
// from the engine's counters on the event loop. It reads the engine and changes nothing;
// any other path is 404, any other method 405.
class StatusServer : public QObject
{
    Q_OBJECT
public:
    explicit StatusServer(Agent& agent, QObject* parent = nullptr);
    ~StatusServer() override;

    // Listens on the address text of [Set] StatusAddress; logs "-OK-" with the address
    // listened on, or "!Err" with the reason. Answers whether it listens.
    bool open(const QString& addressText);

    quint16 port() const { return m_listener->serverPort(); }

private:
    Agent& m_agent;
    RecentLog m_recent;
    std::unique_ptr<QHttpServer> m_http;
    BoundedListener* m_listener; // owned by the HTTP server once bound
};
