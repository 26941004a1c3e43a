#include "app/servicenotifier.h"

#include <QByteArray>

#include <algorithm>

#if defined(SARVIK_HAVE_LIBSYSTEMD) && !defined(Q_OS_WIN)
#include <systemd/sd-daemon.h>
#define SARVIK_NOTIFY 1
#endif

namespace {
// The watchdog period the manager asked for, in microseconds; 0 when none.
quint64 watchdogUsec()
{
#ifdef SARVIK_NOTIFY
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        return usec;
#endif
    return 0;
}
} // namespace

ServiceNotifier::ServiceNotifier(StateSource source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
#ifdef SARVIK_NOTIFY
    m_active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
#endif
    if (!m_active)
        return;
    // Pinged at half the manager's period, from the event loop itself: when the loop
    // stops turning, the pings stop. The pings start at once, since start-up too runs in
    // the loop and must not hang.
    if (const quint64 usec = watchdogUsec()) {
        m_watchdog.setInterval(int(std::max<quint64>(1, usec / 2000)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog.start();
    }
    m_status.setInterval(StatusPeriodMs);
    connect(&m_status, &QTimer::timeout, this, &ServiceNotifier::updateStatus);
}

void ServiceNotifier::ready()
{
    if (!m_active)
        return;
    send("READY=1");
    updateStatus();
    m_status.start();
}

void ServiceNotifier::stopping()
{
    if (!m_active)
        return;
    m_status.stop();
    send("STOPPING=1");
}

QString ServiceNotifier::statusText(const ServiceState& state)
{
    QString link;
    if (!state.portOpen)
        link = QStringLiteral("sériový port zavřen");
    else if (state.link == LinkState::Unreachable)
        link = QStringLiteral("ústředna nedostupná");
    else
        link = QStringLiteral("linka v provozu");
    const QString reply = state.lastReply.isValid()
                              ? state.lastReply.toString(QStringLiteral("HH:mm:ss"))
                              : QStringLiteral("žádná");
    return QStringLiteral("%1; klienti: %2; poslední odpověď: %3")
        .arg(link)
        .arg(state.clients)
        .arg(reply);
}

void ServiceNotifier::updateStatus()
{
    const QString text = statusText(m_source());
    if (text == m_lastStatus)
        return;
    m_lastStatus = text;
    send("STATUS=" + text.toUtf8());
}

void ServiceNotifier::send([[maybe_unused]] const QByteArray& message)
{
#ifdef SARVIK_NOTIFY
    sd_notify(0, message.constData());
#endif
}
