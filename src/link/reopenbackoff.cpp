#include "link/reopenbackoff.h"

#include <algorithm>
#include <climits>

int ReopenBackoff::nextDelay()
{
    if (!enabled())
        return 0;
    // Compared before multiplying, so that no interval overflows.
    const qint64 limit = m_interval >= INT_MAX / MaxFactor ? INT_MAX : m_interval * MaxFactor;
    const qint64 delay = std::min(m_next == 0 ? m_interval : m_next, limit);
    m_next = std::min(delay * 2, limit);
    return int(delay);
}
