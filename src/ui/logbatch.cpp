/*
 * Every add and the take hold the one mutex, so a take empties the lines and the status flag
 * together.
 */
#include "ui/logbatch.h"

#include <QMutexLocker>
#include <utility>

bool LogBatch::addLine(const QString& line)
{
    const QMutexLocker lock(&m_mutex);
    const bool wasEmpty = emptyLocked();
    // At the limit the oldest line makes room for the new one.
    if (m_lines.size() == m_limit)
        m_lines.removeFirst();
    m_lines.append(line);
    return wasEmpty;
}

bool LogBatch::addStatusChange()
{
    const QMutexLocker lock(&m_mutex);
    const bool wasEmpty = emptyLocked();
    m_statusChanged = true;
    return wasEmpty;
}

LogBatch::Taken LogBatch::take()
{
    const QMutexLocker lock(&m_mutex);
    return Taken{std::exchange(m_lines, {}), std::exchange(m_statusChanged, false)};
}
