#pragma once

#include <QAbstractEventDispatcher>
#include <QList>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

// An event dispatcher on Linux epoll for the headless agent. Qt's own dispatchers (GLib and
// plain UNIX) hand every registered descriptor to poll() on every pass, so with many idle
// clients connected each event costs more; epoll hands the kernel only the changes and
// gets back only the descriptors that are ready.
//
// It keeps Qt's contract: socket notifiers get QEvent::SockAct while their descriptor is
// ready (level-triggered, as with poll), timers get QTimerEvent when due (a late timer
// fires once and keeps its period from then on), posted events are delivered at the start
// of every pass, and wakeUp() and interrupt() end a wait at once. Main thread only.
class EpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the system refused epoll or the wake-up descriptor; then use Qt's own.
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch
    {
        QSocketNotifier* notifiers[3] = {}; // by QSocketNotifier::Type: Read, Write, Exception
        bool inEpoll = false;
    };
    struct Timer
    {
        int id;
        qint64 intervalMs;
        Qt::TimerType type;
        QObject* object;
        int64_t dueNs; // on the monotonic clock
        bool running;  // its event is being delivered: not fired again by a nested loop
    };

    void updateWatch(int fd);
    int activateSocketNotifiers();
    int activateTimers();
    // Milliseconds until the next timer is due (0 when one is), -1 without timers.
    int timeUntilNextTimer() const;
    void drainWake();

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupt{false};
    std::unordered_map<int, Watch> m_watches;
    QList<QSocketNotifier*> m_pending; // ready notifiers not yet told
    std::vector<Timer> m_timers;
};
