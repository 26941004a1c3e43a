#pragma once

#include "core/logswitches.h"
#include "core/logtext.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <functional>

// Takes every log line's tag and text as it is written, called straight rather than
// through a signal: the status endpoint keeps the latest lines this way, at the cost of a
// call per line.
class LogTap
{
public:
    virtual ~LogTap() = default;
    virtual void take(const QString& tag, const QString& text) = 0;
};

// The agent's event log and status line as the engine sees them. The window (or the
// headless console) subscribes to the signals; the engine only writes.
//
// The status line keeps the parts of its latest text, and the text is made only when
// somebody shows it: at once while statusChanged has a receiver, otherwise when status()
// or takeStatus() is asked for (the window asks once per screen refresh). Headless, a
// status text that nobody reads costs nothing.
class EventLog : public QObject
{
    Q_OBJECT
public:
    explicit EventLog(QObject* parent = nullptr);

    // Status line: tag, five spaces, text. Log line: time, two spaces, tag, one space, text.
    void WriteLog(const QString& tag, const LogText& text);
    void ShowStatus(const QString& tag, const LogText& text);
    // The line that follows an "!Err" line of a failure with the system's reason for it,
    // so that the window shows why, not only what, failed: "!Err Důvod: " and reason.
    void writeReason(const QString& reason);
    // A status text of its own, without a tag (socket notifications and the like): head
    // followed directly by tail.
    void showPlainStatus(const QString& head, const QString& tail = QString());

    // The one tap, or none; the tap removes itself before it goes.
    void setTap(LogTap* tap) { m_tap = tap; }

    LogSwitches& switches() { return m_switches; }
    const LogSwitches& switches() const { return m_switches; }

    // The status line's text, made from its parts.
    QString status() const;
    // The same, for a front end that shows the status at its own pace: statusPending is
    // emitted again only after this was called.
    QString takeStatus();

    // Time of day for log lines; tests replace it to get fixed lines.
    void setClock(std::function<QTime()> clock) { m_clock = std::move(clock); }
    // The time of day a log line written now carries.
    QTime timeOfDay() const { return m_clock(); }

Q_SIGNALS:
    void lineWritten(const QString& line);
    // The same log line as its tag and text, for a front end that makes the line itself
    // (the system journal stamps every line on its own; the headless console writes the
    // line's bytes without making it as a text first).
    void entryWritten(const QString& tag, const QString& text);
    void statusChanged(const QString& status);
    // The status changed since the last takeStatus(): emitted once until then, and no
    // text is made for it (the window shows the status once per screen refresh).
    void statusPending();

protected:
    // Who listens is kept as two flags, so that a line or a status nobody takes costs a
    // test of a flag rather than a look at the signal's connections.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void statusSet();
    void updateListeners();

    LogSwitches m_switches;
    // The latest status: head (a tag, or a plain text), then the tag's five spaces when
    // tagged, then text.
    QString m_statusHead;
    LogText m_statusText;
    bool m_statusTagged = false;
    std::function<QTime()> m_clock;
    LogTap* m_tap = nullptr;
    bool m_listenersKnown = false; // the two flags below are up to date
    bool m_linesWatched = false;   // lineWritten has a receiver
    bool m_statusWatched = false;  // statusChanged has a receiver
    bool m_pendingWatched = false; // statusPending has a receiver
    bool m_statusPending = false;  // statusPending emitted, takeStatus not called since
};
