#pragma once

#include "agent/agent.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Talks to the service manager when it started the agent and asked to be told (systemd's
// notification socket): readiness once start-up has run, a short status text whenever it
// changes, and watchdog pings from the event loop, so that a loop that hangs stops the
// pings and the manager restarts the service. It only reads the engine's state; elsewhere
// (no manager, no libsystemd at build time, Windows) it does nothing.
class ServiceNotifier : public QObject
{
    Q_OBJECT
public:
    using StateSource = std::function<ServiceState()>;

    // How often the status is looked at; it is sent only when its text changed.
    static constexpr int StatusPeriodMs = 1000;

    explicit ServiceNotifier(StateSource source, QObject* parent = nullptr);

    // Whether the service manager listens (and notifications are built in).
    bool active() const { return m_active; }

    void ready();    // start-up has run
    void stopping(); // the shutdown sequence begins

    // "linka v provozu; klienti: 2; poslední odpověď: 17:40:12"
    static QString statusText(const ServiceState& state);

private:
    void updateStatus();
    void send(const QByteArray& message);

    StateSource m_source;
    bool m_active = false;
    QTimer m_watchdog;
    QTimer m_status;
    QString m_lastStatus;
};
