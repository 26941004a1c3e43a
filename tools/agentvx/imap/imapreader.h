// The mailbox reader of the network backend: a job of the mail worker's
// thread that polls the IMAP server every [Imap] Interval and publishes what
// it found; the reading entry points answer from the last publication at once,
// never waiting for the server.
#pragma once

#include "imappoller.h"
#include "network/sharedmailboxes.h"
#include "network/workerjob.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace agentvx {

// Decides the lines on standard error about the server: one when an outage
// starts (the first failed poll, with its reason) and one when it ends, never
// one per failed try. Pure.
class OutageNotice
{
public:
    std::optional<std::string> update(bool ok, const std::string& server,
                                      const std::string& reason);

private:
    bool m_down = false;
};

class ImapReader : public WorkerJob
{
public:
    ImapReader(ImapPollSettings settings, std::chrono::seconds interval, SharedMailboxes& out);
    ~ImapReader() override;

    Clock::time_point due() const override { return m_next; }
    void run(MailWorker& worker) override;

    // Polls done (for tests waiting for one).
    std::uint64_t polls() const { return m_polls; }

private:
    ImapPollSettings m_settings;
    std::chrono::seconds m_interval;
    SharedMailboxes& m_out;
    std::unique_ptr<ImapPoller> m_poller; // made on the thread, with its connections
    OutageNotice m_notice;
    Clock::time_point m_next{}; // the first poll at once
    std::atomic<std::uint64_t> m_polls{0};
};

} // namespace agentvx
