#pragma once

#include <QtGlobal>
#include <optional>

// Which refused connections reach the log, so that a flood of connections cannot flood
// it: the first refusal of a burst gets its own line; the ones after it within the
// interval are only counted, and when the interval is over their number is reported in
// one line. While refusals go on, that is one line per interval; after a quiet interval
// the next refusal gets its own line again. Pure: the caller passes a monotonic time in
// milliseconds and runs the timer.
class RefusalThrottle
{
public:
    explicit RefusalThrottle(qint64 intervalMs) : m_interval(intervalMs) {}

    qint64 interval() const { return m_interval; }
    void setInterval(qint64 intervalMs) { m_interval = intervalMs; }

    // A connection was refused at now. True: log it on its own line.
    bool refused(qint64 now);
    // When intervalOver is due; nothing while no interval runs.
    std::optional<qint64> deadline() const;
    // The interval has run out (now at or after deadline()): the number of refusals held
    // back in it, 0 when there is nothing to report. A non-zero number starts the next
    // interval, in which refusals are counted again.
    int intervalOver(qint64 now);
    // The refusals held back so far, reported now (the socket closes); the throttle is
    // quiet afterwards.
    int takeHeld();

private:
    qint64 m_interval;
    bool m_running = false;
    qint64 m_end = 0;
    int m_held = 0;
};
