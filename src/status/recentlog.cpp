#include "status/recentlog.h"

#include "core/eventlog.h"

RecentLog::RecentLog(EventLog& log, QObject* parent) : QObject(parent), m_log(log)
{
    connect(&log, &EventLog::entryWritten, this, [this](const QString& tag, const QString& text) {
        m_ring[m_next] = {m_log.timeOfDay(), tag, text};
        m_next = (m_next + 1) % Capacity;
        m_count = std::min(m_count + 1, int(Capacity));
    });
}

QStringList RecentLog::lines() const
{
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i) {
        const Entry& e = m_ring[(m_next - m_count + i + Capacity) % Capacity];
        out.append(e.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + e.tag +
                   QLatin1Char(' ') + e.text);
    }
    return out;
}
