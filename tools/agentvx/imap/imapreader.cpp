/*
 * Turns one poll into what the reader publishes: run polls through a lazily made ImapPoller, lets
 * OutageNotice decide on a line on standard error, publishes the snapshot and schedules the next
 * run.
 */
#include "imapreader.h"

#include "debuglog.h"
#include "network/mailworker.h"

#include <cstdio>

namespace agentvx {

std::optional<std::string> OutageNotice::update(bool ok, const std::string& server,
                                                const std::string& reason)
{
    // No change of state gives no line: ok while not down, or a failure while already down.
    if (ok == !m_down)
        return std::nullopt;
    m_down = !ok;
    if (ok)
        return "agentvx: IMAP server " + server + " answers again";
    return "agentvx: IMAP server " + server + " cannot be read: " + reason;
}

ImapReader::ImapReader(ImapPollSettings settings, std::chrono::seconds interval,
                       SharedMailboxes& out)
    : m_settings(std::move(settings)), m_interval(interval), m_out(out)
{
}

ImapReader::~ImapReader() = default;

void ImapReader::run(MailWorker& worker)
{
    if (!m_poller)
        m_poller = std::make_unique<ImapPoller>(m_settings, &worker);
    MailboxSnapshot snapshot = m_poller->poll();
    if (worker.stopping())
        return; // a poll cut short by the shutdown is no outage
    const bool ok = !snapshot.failed;
    if (const auto line = m_notice.update(ok, m_settings.server.url, m_poller->lastError()))
        std::fprintf(stderr, "%s\n", line->c_str());
    if (ok)
        debugLog(Operations, "IMAP poll: %zu mailboxes, %d commands", snapshot.state.size(),
                 m_poller->lastCommandCount());
    else
        debugLog(Errors, "IMAP poll failed: %s", m_poller->lastError().c_str());
    m_out.publish(std::move(snapshot));
    ++m_polls;
    // Counted from the end of the poll, so a slow poll does not shorten the pause before the next
    // one.
    m_next = Clock::now() + m_interval;
}

} // namespace agentvx
