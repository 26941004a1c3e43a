/*
 * Runs a thread of its own that waits again and again on a condition variable that only stop()
 * signals, and keeps in atomics the number of waits and the longest wait less the run-queue time
 * the thread gathered during it, so other threads can read both while it runs.
 */
#include "timedwaitfloor.h"

#include "runqueuewait.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

void TimedWaitFloor::start(std::chrono::microseconds wait, std::chrono::microseconds period)
{
    // stop() first joins any running thread, because assigning to a joinable std::thread would
    // call std::terminate.
    stop();
    m_stopping = false;
    m_waits = 0;
    m_longestOwn = -1;
    m_thread = std::thread([this, wait, period] { run(wait, period); });
}

void TimedWaitFloor::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_never.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TimedWaitFloor::run(std::chrono::microseconds wait, std::chrono::microseconds period)
{
    using Clock = std::chrono::steady_clock;
    // Opened on this thread because thread-self names the caller; if the open fails, m_longestOwn
    // stays -1.
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    std::unique_lock<std::mutex> lock(m_lock);
    auto next = Clock::now();
    for (;;) {
        const long long waitedBefore = runQueueWaitNs(fd);
        const auto start = Clock::now();
        // The library's wait: until a deadline, for a writer that does not come.
        if (m_never.wait_until(lock, start + wait, [this] { return m_stopping; }))
            break;
        const long long took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        const long long waitedAfter = runQueueWaitNs(fd);
        ++m_waits;
        if (waitedBefore >= 0 && waitedAfter >= 0)
            m_longestOwn = std::max(m_longestOwn.load(), took - (waitedAfter - waitedBefore));
        // Waits begin on a fixed grid of period steps counted from the first one, not from the end
        // of each wait.
        next += period;
        if (m_never.wait_until(lock, next, [this] { return m_stopping; }))
            break;
    }
    if (fd >= 0)
        ::close(fd);
}
