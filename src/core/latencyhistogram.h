#pragma once

#include <QtGlobal>
#include <array>

// Durations sorted into fixed buckets, as a monitoring system reads a histogram: the
// count of durations at most each bound, their count and their sum. Observing one costs a
// short scan of the bounds; nothing is allocated.
class LatencyHistogram
{
public:
    // Upper bounds in nanoseconds, ascending. A request and its reply on the serial line
    // take tens of milliseconds at 9600 baud; a reply that takes a second has passed the
    // main tick's wait.
    static constexpr std::array<qint64, 10> Bounds = {
        5'000'000,   10'000'000,  25'000'000,    50'000'000,    100'000'000,
        250'000'000, 500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000};

    void observe(qint64 nanoseconds)
    {
        if (nanoseconds < 0)
            nanoseconds = 0;
        std::size_t i = 0;
        while (i < Bounds.size() && nanoseconds > Bounds[i])
            ++i;
        ++m_buckets[i];
        ++m_count;
        m_sum += nanoseconds;
    }

    // Durations in bucket i alone: at most Bounds[i] and above Bounds[i - 1]; the last
    // bucket holds those above every bound.
    quint64 bucket(std::size_t i) const { return m_buckets[i]; }
    quint64 count() const { return m_count; }
    qint64 sumNanoseconds() const { return m_sum; }

private:
    std::array<quint64, Bounds.size() + 1> m_buckets{};
    quint64 m_count = 0;
    qint64 m_sum = 0;
};
