#include "status/recentlog.h"

#include "core/eventlog.h"

#include <QDateTime>
#include <ctime>

RecentLog::RecentLog(EventLog& log, std::function<qint64()> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return qint64(std::time(nullptr)); };
    connect(&log, &EventLog::entryWritten, this, [this](const QString& tag, const QString& text) {
        Entry& e = m_ring[m_next];
        e.time = m_clock();
        e.tag = tag;
        e.text = text;
        m_next = m_next + 1 == Capacity ? 0 : m_next + 1;
        if (m_count < Capacity)
            ++m_count;
    });
}

QStringList RecentLog::lines() const
{
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i) {
        const Entry& e = m_ring[(m_next - m_count + i + Capacity) % Capacity];
        const QTime time = QDateTime::fromSecsSinceEpoch(e.time).time();
        out.append(time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + e.tag +
                   QLatin1Char(' ') + e.text);
    }
    return out;
}
