#include "core/eventlog.h"

#include "core/localclock.h"
#include "core/logtags.h"

#include <QMetaMethod>

EventLog::EventLog(QObject* parent) : QObject(parent), m_clock(&localTimeOfDay) {}

namespace {

// "HH:mm:ss  tag text" ("  tag text" without a valid time), made in one allocation and
// written character by character: the formatting of QTime::toString with a pattern goes
// through the locale machinery, and a line joined part by part grew its buffer three
// times, for every line the window shows.
QString formatLine(const QTime& time, const QString& tag, const QString& text)
{
    const qsizetype timeLength = time.isValid() ? 8 : 0;
    QString line(timeLength + 2 + tag.size() + 1 + text.size(), Qt::Uninitialized);
    QChar* out = line.data();
    if (timeLength)
        out = writeTimeOfDay(out, time);
    *out++ = u' ';
    *out++ = u' ';
    out = std::copy(tag.cbegin(), tag.cend(), out);
    *out++ = u' ';
    std::copy(text.cbegin(), text.cend(), out);
    return line;
}

} // namespace

void EventLog::WriteLog(const QString& tag, const LogText& text)
{
    const QString made = text.toString();
    ShowStatus(tag, made);
    // The line with its time is made only for a receiver (the console and the journal
    // take tag and text).
    if (!m_listenersKnown)
        updateListeners();
    if (m_linesWatched)
        Q_EMIT lineWritten(formatLine(m_clock(), tag, made));
    Q_EMIT entryWritten(tag, made);
    if (m_tap)
        m_tap->take(tag, made);
}

void EventLog::writeReason(const QString& reason)
{
    WriteLog(LogTag::Error, QStringLiteral("Důvod: ") + reason);
}

void EventLog::ShowStatus(const QString& tag, const LogText& text)
{
    m_statusHead = tag;
    m_statusText = text;
    m_statusTagged = true;
    statusSet();
}

void EventLog::showPlainStatus(const QString& head, const QString& tail)
{
    m_statusHead = head;
    m_statusText = tail;
    m_statusTagged = false;
    statusSet();
}

QString EventLog::status() const
{
    return m_statusTagged ? m_statusHead + QStringLiteral("     ") + m_statusText.toString()
                          : m_statusHead + m_statusText.toString();
}

QString EventLog::takeStatus()
{
    m_statusPending = false;
    return status();
}

void EventLog::statusSet()
{
    if (!m_listenersKnown)
        updateListeners();
    if (m_statusWatched)
        Q_EMIT statusChanged(status());
    if (m_pendingWatched && !m_statusPending) {
        m_statusPending = true;
        Q_EMIT statusPending();
    }
}

// Qt may call these while it holds the log's connection lock (a receiver being destroyed),
// where asking about the connections would wait for that lock for ever: the flags are only
// marked stale here, and looked up again at the next line or status.
void EventLog::connectNotify(const QMetaMethod&)
{
    m_listenersKnown = false;
}

void EventLog::disconnectNotify(const QMetaMethod&)
{
    m_listenersKnown = false;
}

void EventLog::updateListeners()
{
    m_listenersKnown = true;
    static const QMetaMethod line = QMetaMethod::fromSignal(&EventLog::lineWritten);
    static const QMetaMethod changed = QMetaMethod::fromSignal(&EventLog::statusChanged);
    static const QMetaMethod pending = QMetaMethod::fromSignal(&EventLog::statusPending);
    m_linesWatched = isSignalConnected(line);
    m_statusWatched = isSignalConnected(changed);
    m_pendingWatched = isSignalConnected(pending);
}
