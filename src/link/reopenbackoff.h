#pragma once

#include <QtGlobal>

// The waits between tries to open a serial port that is away (it failed to open, or the
// device went): the interval first, then twice as long each time, and never more than
// ten times the interval while the device stays away; a port that is back starts the
// next outage with the interval again. Pure: the caller runs the timer.
class ReopenBackoff
{
public:
    static constexpr int MaxFactor = 10;

    // An interval of 0 or less: no tries at all.
    explicit ReopenBackoff(qint64 intervalMs = 0) : m_interval(intervalMs) {}

    bool enabled() const { return m_interval > 0; }
    qint64 interval() const { return m_interval; }

    // The wait before the next try; each call makes the following one longer. At most
    // what a QTimer can wait (some 24 days), whatever the interval.
    int nextDelay();
    // The port is open again.
    void reset() { m_next = 0; }

private:
    qint64 m_interval;
    qint64 m_next = 0; // 0: the next wait is the interval
};
