/*
 * Retries opening the port on a single-shot timer whose delays come from the backoff. Each firing
 * runs tryNow under the error reporter, which rearms the timer, calls tryOpen and stops everything
 * on success. Only the first failure of an outage calls firstFailure, since stop resets the
 * failure count.
 */
#include "agent/portreopener.h"

#include "core/errorreporter.h"

PortReopener::PortReopener(std::function<bool()> tryOpen, std::function<void()> firstFailure,
                           QObject* parent)
    : QObject(parent), m_tryOpen(std::move(tryOpen)), m_firstFailure(std::move(firstFailure))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { ErrorReporter::runGuarded([this] { tryNow(); }); });
}

void PortReopener::setInterval(int seconds)
{
    stop();
    // Seconds become milliseconds in 64 bits, so a large setting cannot overflow int: 5 gives
    // 5000.
    m_backoff = ReopenBackoff(qint64(std::max(0, seconds)) * 1000);
}

void PortReopener::portAway()
{
    if (!enabled() || isTrying())
        return;
    m_failed = 0;
    m_backoff.reset();
    m_timer.start(m_backoff.nextDelay());
}

void PortReopener::stop()
{
    m_timer.stop();
    m_backoff.reset();
    m_failed = 0;
}

void PortReopener::tryNow()
{
    // The next try is armed first: should the try itself throw, the tries go on.
    m_timer.start(m_backoff.nextDelay());
    ++m_tries;
    if (m_tryOpen()) {
        stop();
        return;
    }
    if (++m_failed == 1 && m_firstFailure)
        m_firstFailure();
}
