// What the mailbox reader on the worker thread last fetched, handed to the
// entry points, which answer reads from it without touching the network. The
// reader publishes a whole snapshot; the entry points take a copy.
#pragma once

#include "storestate.h"

#include <mutex>
#include <string>

namespace agentvx {

struct MailboxSnapshot
{
    // False until a fetch ended well; a read then fails, so that the caller
    // keeps its counters and reads in full later.
    bool fetched = false;
    // The last fetch failed; the state is the last good one.
    bool failed = false;
    StoreState state;
};

class SharedMailboxes
{
public:
    void publish(MailboxSnapshot snapshot)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_latest = std::move(snapshot);
    }

    MailboxSnapshot latest() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_latest;
    }

private:
    mutable std::mutex m_lock;
    MailboxSnapshot m_latest;
};

} // namespace agentvx
