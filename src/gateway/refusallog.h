#pragma once

#include "gateway/refusalthrottle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class EventLog;

// The log lines of refused connections, through a RefusalThrottle: the first refusal of a
// burst on its own "!Err" line, the ones after it counted and reported in one line when
// the interval is over, by a timer of its own.
class RefusalLog : public QObject
{
    Q_OBJECT
public:
    // Refusals after the first one of a burst are reported as one count per interval.
    static constexpr qint64 SummaryInterval = 60 * 1000; // ms

    explicit RefusalLog(EventLog& log, QObject* parent = nullptr);

    void setSummaryInterval(qint64 ms) { m_throttle.setInterval(ms); }
    // A connection from address was refused for reason.
    void refused(const QString& address, const QString& reason);
    // The refusals held back are reported now rather than lost with the timer (the socket
    // closes).
    void reportHeld();

private:
    void intervalOver();
    void scheduleReport();
    void logHeld(int held);

    EventLog& m_log;
    RefusalThrottle m_throttle{SummaryInterval};
    QTimer m_timer;
    QElapsedTimer m_clock;
};
