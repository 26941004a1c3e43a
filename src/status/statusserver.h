#pragma once

#include "status/boundedlistener.h"
#include "status/recentlog.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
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
