#include "app/agentsession.h"

#include "core/errorreporter.h"
#include "status/statusserver.h"

#include <QCoreApplication>

AgentSession::AgentSession(const AgentOptions& options)
    : m_agent(options), m_notifier([this] { return m_agent.serviceState(); })
{
    // A termination request leaves every running event loop, a modal box's as well, so
    // the shutdown runs whatever is open at the time.
    QObject::connect(&m_signals, &SignalWatcher::terminationRequested, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(0); });
    // SIGHUP reloads the configuration file, as services are told to.
    m_signals.watchReload();
    QObject::connect(&m_signals, &SignalWatcher::reloadRequested, &m_agent,
                     [this] { ErrorReporter::runGuarded([this] { m_agent.reloadSettings(); }); });
}

AgentSession::~AgentSession() = default;

int AgentSession::exec()
{
    begin();
    QCoreApplication::exec();
    end();
    return 0;
}

void AgentSession::begin()
{
    QMetaObject::invokeMethod(
        &m_agent,
        [this] {
            // Made before start so that the endpoint's log lines begin with the start line.
            const QString statusAddress = m_agent.settings().StatusAddress;
            if (!statusAddress.isEmpty())
                m_status = std::make_unique<StatusServer>(m_agent);
            m_agent.start();
            if (m_status)
                ErrorReporter::runGuarded([&] { m_status->open(statusAddress); });
            m_notifier.ready();
        },
        Qt::QueuedConnection);
}

void AgentSession::end()
{
    m_notifier.stopping();
    m_status.reset();
    m_agent.shutdown();
}
