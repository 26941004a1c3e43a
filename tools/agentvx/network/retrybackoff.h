// The waits between tries while a server is away: the first wait after a
// failure, doubled after every further failure up to the longest, and back to
// none after a success. Pure.
#pragma once

#include <algorithm>
#include <chrono>

namespace agentvx {

class RetryBackoff
{
public:
    RetryBackoff(std::chrono::seconds first, std::chrono::seconds longest)
        : m_first(first), m_longest(std::max(first, longest))
    {
    }

    // The wait before the next try, after one more failure.
    std::chrono::seconds failed()
    {
        m_current = m_current.count() == 0 ? m_first : std::min(m_current * 2, m_longest);
        return m_current;
    }

    void succeeded() { m_current = std::chrono::seconds(0); }

    // The wait of the last failure; zero after a success.
    std::chrono::seconds current() const { return m_current; }

private:
    std::chrono::seconds m_first;
    std::chrono::seconds m_longest;
    std::chrono::seconds m_current{0};
};

} // namespace agentvx
