#include "gateway/refusalthrottle.h"

bool RefusalThrottle::refused(qint64 now)
{
    if (!m_running) {
        m_running = true;
        m_end = now + m_interval;
        return true;
    }
    // Counted even when the interval has just run out and its end is not handled yet:
    // it is reported with the others when it is.
    ++m_held;
    return false;
}

std::optional<qint64> RefusalThrottle::deadline() const
{
    if (!m_running)
        return std::nullopt;
    return m_end;
}

int RefusalThrottle::intervalOver(qint64 now)
{
    if (!m_running || now < m_end)
        return 0;
    const int held = m_held;
    m_held = 0;
    if (held > 0)
        m_end = now + m_interval;
    else
        m_running = false;
    return held;
}

int RefusalThrottle::takeHeld()
{
    const int held = m_held;
    m_held = 0;
    m_running = false;
    return held;
}
