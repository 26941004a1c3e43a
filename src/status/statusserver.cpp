/*
 * Parses the status address and serves two read-only routes. Each GET gathers fresh facts from the
 * agent and renders them either as the metrics text or as JSON with the recent log lines and the
 * status line; other methods get 405 with an Allow header. The HTTP server is bound to the
 * BoundedListener only after open has parsed the address and listen has succeeded.
 */
#include "status/statusserver.h"

#include "agent/agent.h"
#include "status/statusfacts.h"
#include "status/statusoutput.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

std::optional<StatusEndpoint> parseStatusAddress(const QString& text)
{
    // The last colon splits off the port, so an IPv6 address keeps its own colons: "[::1]:9412"
    // gives host "[::1]" and port "9412". No colon, or a colon at the start, gives none.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address needs its brackets before the port
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // The first character must be a digit, so "+80" and " 80" are refused even where toUInt would
    // read them; 65536 is out of range.
    if (!ok || port > 65535 || portText.isEmpty() || !portText.front().isDigit())
        return std::nullopt;
    QHostAddress address;
    // setAddress accepts only a literal address, so a host name is refused here rather than looked
    // up.
    if (!address.setAddress(host))
        return std::nullopt;
    return StatusEndpoint{address, quint16(port)};
}

namespace {

QHttpServerResponse methodNotAllowed()
{
    QHttpServerResponse response(QHttpServerResponse::StatusCode::MethodNotAllowed);
    response.addHeader("Allow", "GET");
    return response;
}

} // namespace

StatusServer::StatusServer(Agent& agent, QObject* parent)
    : QObject(parent), m_agent(agent), m_recent(agent.log()),
      m_http(std::make_unique<QHttpServer>()), m_listener(new BoundedListener)
{
    m_http->route("/metrics", [this](const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get)
            return methodNotAllowed();
        const StatusFacts facts = gatherStatusFacts(m_agent, QDateTime::currentMSecsSinceEpoch());
        return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", metricsText(facts));
    });
    m_http->route("/status", [this](const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get)
            return methodNotAllowed();
        const StatusFacts facts = gatherStatusFacts(m_agent, QDateTime::currentMSecsSinceEpoch());
        return QHttpServerResponse("application/json; charset=utf-8",
                                   statusJson(facts, m_recent.lines(), m_agent.log().status()));
    });
}

StatusServer::~StatusServer()
{
    // The listener is the HTTP server's child once bound; before that it is ours.
    if (!m_listener->parent())
        delete m_listener;
}

bool StatusServer::open(const QString& addressText)
{
    EventLog& log = m_agent.log();
    const std::optional<StatusEndpoint> endpoint = parseStatusAddress(addressText);
    if (!endpoint) {
        log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Chyba otevření stavové adresy ") +
                                                 addressText +
                                                 QStringLiteral(" (není adresa:port)"));
        return false;
    }
    if (!m_listener->listen(endpoint->address, endpoint->port)) {
        log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Chyba otevření stavové adresy ") +
                                                 addressText + QStringLiteral(" (") +
                                                 m_listener->errorString() + QLatin1Char(')'));
        return false;
    }
    // Binding only after a successful listen leaves a failed open with the listener unbound and
    // still deleted by the destructor.
    m_http->bind(m_listener);
    // An IPv6 address is logged in brackets, the form the address text takes. port() reads the
    // port actually listened on, so port 0 logs the free port chosen.
    const QString host = endpoint->address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + endpoint->address.toString() + QLatin1Char(']')
                             : endpoint->address.toString();
    log.WriteLog(QStringLiteral("-OK-"), QStringLiteral("Otevření stavové adresy ") + host +
                                             QLatin1Char(':') + QString::number(port()));
    return true;
}
