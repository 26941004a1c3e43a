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

    // A descriptor watched for a plain function instead of a socket notifier: the loop
    // calls it straight, with no event object and no signal in between (the connections
    // and the serial line, woken for every request). Same rules as a notifier: called on
    // every pass while the descriptor is ready; one handler per descriptor and kind; a
    // handler removed while others of the same pass are still to be told is not called.
    class Handler
    {
    public:
        virtual void descriptorReady() = 0;

    protected:
        ~Handler() = default;
    };
    enum class HandlerKind { Read = 0, Write = 1 }; // the socket notifier types' numbers
    void registerHandler(int fd, HandlerKind kind, Handler* handler);
    void unregisterHandler(int fd, HandlerKind kind, Handler* handler);

private:
    struct Watch
    {
        QSocketNotifier* notifiers[3] = {}; // by QSocketNotifier::Type: Read, Write, Exception
        Handler* handlers[2] = {};          // by HandlerKind: Read, Write
        bool inEpoll = false;
    };
    // Who is to be told of a ready descriptor in this pass: a notifier or a handler.
    struct Ready
    {
        QSocketNotifier* notifier = nullptr;
        Handler* handler = nullptr;
        bool operator==(const Ready&) const = default;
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
    void addPending(const Ready& ready);
    int activateSocketNotifiers();
    int activateTimers();
    // Milliseconds until the next timer is due (0 when one is), -1 without timers.
    int timeUntilNextTimer() const;
    void drainWake();

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupt{false};
    std::unordered_map<int, Watch> m_watches;
    std::vector<Ready> m_pending; // ready notifiers and handlers not yet told, in order
    std::vector<Timer> m_timers;
};
