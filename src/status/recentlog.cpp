/*
 * Keeps the latest log lines in a fixed ring of fixed-size slots. The constructor registers the
 * object as the log's tap, and the destructor removes it. take copies each line into the next slot
 * with the clock's seconds, overwriting the oldest once all Capacity slots are full. lines
 * rebuilds the kept lines, oldest first, with their time of day, only when asked.
 */
#include "status/recentlog.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

qint64 systemSeconds()
{
    return qint64(std::time(nullptr));
}

// Copies at most capacity characters of text into to; answers how many.
template <std::size_t N> quint16 copyInto(std::array<char16_t, N>& to, const QString& text)
{
    // A 500-character text copied into the 480-slot text array copies 480 characters and answers
    // 480; take notes the loss in cut.
    const std::size_t n = std::min<std::size_t>(std::size_t(text.size()), N);
    std::memcpy(to.data(), text.constData(), n * sizeof(char16_t));
    return quint16(n);
}

} // namespace

RecentLog::RecentLog(EventLog& log, Clock clock)
    : m_log(log), m_clock(clock ? clock : &systemSeconds)
{
    m_log.setTap(this);
}

RecentLog::~RecentLog()
{
    m_log.setTap(nullptr);
}

void RecentLog::take(const QString& tag, const QString& text)
{
    Entry& e = m_ring[m_next];
    e.time = m_clock();
    e.tagLength = copyInto(e.tag, tag);
    e.textLength = copyInto(e.text, text);
    e.cut = text.size() > TextCapacity;
    m_next = m_next + 1 == Capacity ? 0 : m_next + 1;
    if (m_count < Capacity)
        ++m_count;
}

QStringList RecentLog::lines() const
{
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i) {
        // The oldest kept line is m_count slots behind m_next, and adding Capacity keeps the index
        // from going negative before the modulo: with m_next 3 and m_count 50, i 0 gives (3 - 50 +
        // 0 + 50) % 50 = 3.
        const Entry& e = m_ring[(m_next - m_count + i + Capacity) % Capacity];
        const QTime time = QDateTime::fromSecsSinceEpoch(e.time).time();
        QString line = time.toString(QStringLiteral("HH:mm:ss"));
        line += QStringLiteral("  ");
        line += QStringView(e.tag.data(), e.tagLength);
        line += QLatin1Char(' ');
        line += QStringView(e.text.data(), e.textLength);
        if (e.cut)
            line += QChar(0x2026);
        out.append(line);
    }
    return out;
}
