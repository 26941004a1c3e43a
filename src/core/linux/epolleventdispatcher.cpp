/*
 * Runs Qt's event loop on one epoll set plus an eventfd that ends a wait. Socket notifiers and
 * descriptor handlers registered on the same descriptor share one Watch entry, and updateWatch
 * keeps the kernel's interest for that descriptor equal to the union of their slots. Each pass
 * sends posted events, waits in epoll_wait until a descriptor is ready, a wake-up arrives or the
 * nearest timer falls due, then queues the ready targets in m_pending and delivers them by
 * position. Timers sit in a plain vector that is scanned each pass; each timer has a monotonic due
 * time and a running flag.
 */
#include "core/linux/epolleventdispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace {

// The monotonic clock is used so that a change of wall-clock time never moves a timer; 3 s and 5
// ns give 3000000005.
int64_t nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What epoll reports that makes a notifier of each type ready; the same sets as Qt's UNIX
// dispatcher takes from poll().
constexpr uint32_t ReadyFor[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP, // Read
    EPOLLOUT | EPOLLHUP | EPOLLERR,             // Write
    EPOLLPRI | EPOLLHUP | EPOLLERR,             // Exception
};
// The kernel reports EPOLLHUP and EPOLLERR without being asked, so they appear only in ReadyFor.
constexpr uint32_t AskFor[3] = {EPOLLIN | EPOLLRDHUP, EPOLLOUT, EPOLLPRI};

// Descriptors beyond this count in one pass stay ready and, being level-triggered, are reported
// again in the next pass.
constexpr int MaxEvents = 256;

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so drainWake returns at once even when no wake-up is pending.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_wake;
        // If the eventfd cannot join the set, m_wake becomes -1 and isValid reports false.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
            ::close(m_wake);
            m_wake = -1;
        }
    }
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    // Negative descriptors and types outside the three slots are ignored.
    if (fd < 0 || type < 0 || type > 2)
        return;
    // A second notifier of the same type on a descriptor replaces the first in its slot.
    m_watches[fd].notifiers[type] = notifier;
    updateWatch(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    // Left in place, emptied: a pass that is delivering walks the list by position.
    for (Ready& r : m_pending)
        if (r.notifier == notifier)
            r = Ready{};
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    auto it = m_watches.find(fd);
    // Only the notifier that is still in its slot is removed, so a stale one never clears a newer
    // registration.
    if (it == m_watches.end() || type < 0 || type > 2 || it->second.notifiers[type] != notifier)
        return;
    it->second.notifiers[type] = nullptr;
    updateWatch(fd);
}

void EpollEventDispatcher::registerHandler(int fd, HandlerKind kind, Handler* handler)
{
    if (fd < 0 || !handler)
        return;
    m_watches[fd].handlers[int(kind)] = handler;
    updateWatch(fd);
}

void EpollEventDispatcher::unregisterHandler(int fd, HandlerKind kind, Handler* handler)
{
    for (Ready& r : m_pending)
        if (r.handler == handler)
            r = Ready{};
    auto it = m_watches.find(fd);
    if (it == m_watches.end() || it->second.handlers[int(kind)] != handler)
        return;
    it->second.handlers[int(kind)] = nullptr;
    updateWatch(fd);
}

void EpollEventDispatcher::updateWatch(int fd)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    Watch& w = it->second;
    uint32_t events = 0;
    for (int t = 0; t < 3; ++t)
        if (w.notifiers[t] || (t < 2 && w.handlers[t]))
            events |= AskFor[t];
    if (events == 0) {
        // A descriptor may be closed already when its notifiers go; the kernel has then
        // dropped it from the set by itself.
        if (w.inEpoll)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        // An entry with no interest left is erased, so m_watches holds only watched descriptors.
        m_watches.erase(it);
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // MOD fails when the kernel has already dropped a closed descriptor; control then falls
    // through to ADD.
    if (w.inEpoll && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0)
        return;
    // Not in the set (new, or a reused number whose old descriptor the kernel dropped).
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0 ||
        (errno == EEXIST && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0))
        w.inEpoll = true;
    else
        qWarning("EpollEventDispatcher: cannot watch descriptor %d (errno %d)", fd, errno);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object)
{
    // A negative interval is clamped to 0, and such a timer is due on every pass.
    const qint64 ms = std::max<qint64>(0, interval);
    m_timers.push_back({timerId, ms, timerType, object, nowNs() + ms * 1000000, false});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    return std::erase_if(m_timers, [timerId](const Timer& t) { return t.id == timerId; }) > 0;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    return std::erase_if(m_timers, [object](const Timer& t) { return t.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const Timer& t : m_timers)
        if (t.object == object)
            list.append(TimerInfo(t.id, int(t.intervalMs), t.type));
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const int64_t now = nowNs();
    for (const Timer& t : m_timers)
        if (t.id == timerId)
            return int(std::max<int64_t>(0, (t.dueNs - now + 999999) / 1000000));
    return -1;
}

void EpollEventDispatcher::wakeUp()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupt = true;
    wakeUp();
}

void EpollEventDispatcher::drainWake()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
}

int EpollEventDispatcher::timeUntilNextTimer() const
{
    if (m_timers.empty())
        return -1;
    int64_t next = INT64_MAX;
    for (const Timer& t : m_timers)
        if (!t.running)
            next = std::min(next, t.dueNs);
    if (next == INT64_MAX)
        return -1;
    const int64_t wait = next - nowNs();
    // The wait is capped at one day to fit an int; 1500001 ns rounds up to 2 ms.
    return wait <= 0 ? 0 : int(std::min<int64_t>((wait + 999999) / 1000000, 24 * 3600 * 1000));
}

int EpollEventDispatcher::activateSocketNotifiers()
{
    int n = 0;
    QEvent event(QEvent::SockAct);
    // By position, each entry emptied before it is told: whoever is told may remove later
    // entries (emptied in place) or run a nested loop, which delivers the rest and clears
    // the list.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        // Emptying the entry first means a nested loop that walks the same list skips it.
        const Ready ready = std::exchange(m_pending[i], Ready{});
        if (ready.handler)
            ready.handler->descriptorReady();
        else if (ready.notifier)
            QCoreApplication::sendEvent(ready.notifier, &event);
        else
            continue;
        ++n;
    }
    m_pending.clear();
    return n;
}

int EpollEventDispatcher::activateTimers()
{
    // The timers due now, each fired once in the order they fall due; a timer that a
    // handler removes or adds meanwhile is looked up again by its id.
    const int64_t now = nowNs();
    std::vector<std::pair<int64_t, int>> due;
    for (const Timer& t : m_timers)
        if (!t.running && t.dueNs <= now)
            due.emplace_back(t.dueNs, t.id);
    // Pairs sort by due time and then by id, so timers that fall due together fire in a fixed
    // order.
    std::sort(due.begin(), due.end());
    int n = 0;
    for (const auto& [when, id] : due) {
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [id = id](const Timer& t) { return t.id == id; });
        // The timer is skipped if it was removed, is firing in an outer loop, or was re-registered
        // with a later due time.
        if (it == m_timers.end() || it->running || it->dueNs > now)
            continue;
        // The next expiry keeps the period; a timer far behind starts afresh from now.
        it->dueNs += it->intervalMs * 1000000;
        if (it->dueNs <= now)
            it->dueNs = now + it->intervalMs * 1000000;
        it->running = true;
        QObject* object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++n;
        // The timer is looked up again because the handler may have erased or added timers, which
        // invalidates the iterator.
        auto again = std::find_if(m_timers.begin(), m_timers.end(),
                                  [id = id](const Timer& t) { return t.id == id; });
        if (again != m_timers.end())
            again->running = false;
    }
    return n;
}

void EpollEventDispatcher::addPending(const Ready& ready)
{
    // A target is queued at most once per pass, even if it is reported again before delivery.
    if (std::find(m_pending.begin(), m_pending.end(), ready) == m_pending.end())
        m_pending.push_back(ready);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Posted events are sent before deciding to wait, so an interrupt() raised by one of them
    // cancels this pass's wait.
    m_interrupt = false;
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupt;
    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    int timeout = 0;
    if (wait) {
        // A timeout of -1 blocks until a descriptor or a wake-up arrives; without
        // WaitForMoreEvents the timeout stays 0 and the call only polls.
        timeout = timers ? timeUntilNextTimer() : -1;
        Q_EMIT aboutToBlock();
    }

    int n = 0;
    if (flags & QEventLoop::ExcludeSocketNotifiers) {
        // Only the wake-up descriptor: ready sockets must neither fire nor end the wait.
        pollfd p{m_wake, POLLIN, 0};
        // Only the eventfd is polled here, so timers still bound the wait but sockets stay untold.
        if (::poll(&p, 1, timeout) > 0) {
            drainWake();
            ++n;
        }
    } else {
        epoll_event events[MaxEvents];
        const int ready = ::epoll_wait(m_epoll, events, MaxEvents, timeout);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            // A wake-up counts as an event, so the pass reports that something happened.
            if (fd == m_wake) {
                drainWake();
                ++n;
                continue;
            }
            auto it = m_watches.find(fd);
            // Events for descriptors whose watch was removed since registration are dropped.
            if (it == m_watches.end())
                continue;
            const Watch& w = it->second;
            for (int t = 0; t < 3; ++t) {
                if (!(events[i].events & ReadyFor[t]))
                    continue;
                if (w.notifiers[t])
                    addPending(Ready{w.notifiers[t], nullptr});
                if (t < 2 && w.handlers[t])
                    addPending(Ready{nullptr, w.handlers[t]});
            }
        }
        n += activateSocketNotifiers();
    }
    if (timers)
        n += activateTimers();
    // Returns true when a wake-up, a socket or a timer was handled in this pass.
    return n > 0;
}
