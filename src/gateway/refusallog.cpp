/*
 * Writes the event-log lines for refused connections as the throttle decides. It also runs the
 * single-shot timer that ends each throttle interval. All times passed to the throttle come from
 * one elapsed timer, started in the constructor.
 */
#include "gateway/refusallog.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/logtags.h"

#include <algorithm>
#include <climits>

RefusalLog::RefusalLog(EventLog& log, QObject* parent) : QObject(parent), m_log(log)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { ErrorReporter::runGuarded([this] { intervalOver(); }); });
    m_clock.start();
}

void RefusalLog::refused(const QString& address, const QString& reason)
{
    if (m_throttle.refused(m_clock.elapsed())) {
        m_log.WriteLog(LogTag::Error, QStringLiteral("Odmítnuto spojení z ") + address +
                                                   QStringLiteral(" (") + reason +
                                                   QLatin1Char(')'));
    }
    scheduleReport();
}

void RefusalLog::scheduleReport()
{
    // A running timer already aims at the current deadline, and the deadline only moves when that
    // timer fires, so it is left alone.
    if (m_timer.isActive())
        return;
    if (const std::optional<qint64> due = m_throttle.deadline())
        m_timer.start(int(std::clamp<qint64>(*due - m_clock.elapsed(), 0, INT_MAX)));
}

void RefusalLog::intervalOver()
{
    logHeld(m_throttle.intervalOver(m_clock.elapsed()));
    scheduleReport();
}

void RefusalLog::reportHeld()
{
    m_timer.stop();
    logHeld(m_throttle.takeHeld());
}

void RefusalLog::logHeld(int held)
{
    if (held > 0)
        m_log.WriteLog(LogTag::Error,
                       QStringLiteral("Odmítnuto dalších %1 spojení").arg(held));
}
