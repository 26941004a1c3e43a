#pragma once

#include <QMutex>
#include <QStringList>

// The log lines and the news of a status change that wait for the window's next refresh.
// The engine adds to the batch on its own thread as it writes, at the cost of a lock and
// an append per line; the window takes all of it at once on its thread. Only the newest
// `limit` lines are kept: the list shows no more, and a window that cannot keep up (a
// display that stalls) must not make the engine's memory grow.
class LogBatch
{
public:
    explicit LogBatch(qsizetype limit) : m_limit(limit) {}

    // Each answers whether the batch was empty: the first addition after a take is the one
    // that asks the window for a refresh, so a burst of lines costs one request.
    bool addLine(const QString& line);
    bool addStatusChange();

    struct Taken
    {
        QStringList lines; // oldest first
        bool statusChanged = false;
    };
    Taken take();

private:
    bool emptyLocked() const { return m_lines.isEmpty() && !m_statusChanged; }

    const qsizetype m_limit;
    QMutex m_mutex;
    QStringList m_lines;
    bool m_statusChanged = false;
};
