#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The floor of the mail library's bounded wait: a thread of the benchmark that waits, over
// and over, on a condition variable nobody signals, for as long as the library waits for
// its queue's writer at most, and times each wait as the timing library times a call: its
// wall time less the time the thread waited, ready to run, for a CPU. Beyond the wait's
// own length that is the machine's: a timer that fires late (a virtual CPU the host runs
// late), interrupts, time the host takes from a running CPU. A call that waited its whole
// bound cannot take less than this on the same CPU in the same minutes.
class TimedWaitFloor
{
public:
    TimedWaitFloor() = default;
    ~TimedWaitFloor() { stop(); }
    TimedWaitFloor(const TimedWaitFloor&) = delete;
    TimedWaitFloor& operator=(const TimedWaitFloor&) = delete;

    // Waits `wait` every `period` on a thread of its own (on the CPUs the benchmark may use).
    void start(std::chrono::microseconds wait, std::chrono::microseconds period);
    void stop();

    long long waits() const { return m_waits; }
    // The longest wait less its waits for a CPU, ns; -1 when the kernel does not tell.
    long long longestOwnNs() const { return m_longestOwn; }

private:
    void run(std::chrono::microseconds wait, std::chrono::microseconds period);

    std::mutex m_lock;
    std::condition_variable m_never; // signalled only by stop()
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<long long> m_waits{0};
    std::atomic<long long> m_longestOwn{-1};
};
