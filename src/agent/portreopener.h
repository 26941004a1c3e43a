#pragma once

#include "link/reopenbackoff.h"

#include <QObject>
#include <QTimer>
#include <functional>

// Tries again and again, from the event loop, to open a serial port that failed to open
// or was lost, on the waits of ReopenBackoff. It never opens anything itself: each try
// is the engine's own open path, handed in as tryOpen. Off unless an interval is set.
class PortReopener : public QObject
{
    Q_OBJECT
public:
    // tryOpen: one try, true when the port is open again (it reports success itself).
    // firstFailure: the first try of an outage failed; later failures are not reported.
    PortReopener(std::function<bool()> tryOpen, std::function<void()> firstFailure,
                 QObject* parent = nullptr);

    // Seconds; 0 or less switches the tries off.
    void setInterval(int seconds);
    bool enabled() const { return m_backoff.enabled(); }

    // The port is away: the tries begin, the first after one interval. Nothing when off
    // or already trying.
    void portAway();
    // The port is open by other means (another port text), or the run ends: no more
    // tries; the next outage starts with the interval again.
    void stop();

    bool isTrying() const { return m_timer.isActive(); }
    // Tries to open the port since the start, over every outage.
    quint64 tries() const { return m_tries; }

private:
    void tryNow();

    std::function<bool()> m_tryOpen;
    std::function<void()> m_firstFailure;
    ReopenBackoff m_backoff;
    QTimer m_timer;
    int m_failed = 0;
    quint64 m_tries = 0;
};
