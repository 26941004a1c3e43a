// The bookkeeping of reads and confirmations, whatever the mailboxes come
// from: the state the caller confirmed last, the read that awaits
// confirmation, and the records it handed out. A backend hands it the
// mailboxes as they are now; this class decides what a read reports.
#pragma once

#include "mail/agentvxabi.h"
#include "recordlist.h"
#include "resultcode.h"
#include "storestate.h"

#include <optional>

namespace agentvx {

class ChangeReader
{
public:
    // Exactly when a read of changes of `now` would report something: a
    // mailbox that appeared or vanished without messages is no change.
    bool changed(const StoreState& now) const;

    // Builds the records of a read in the mode of params (checked by
    // checkRead) over `now`, and keeps `now` as the state a confirmation
    // makes the base of the next read of changes.
    void read(MailboxRecord** head, std::int32_t mode, StoreState now);

    ResultCode confirm(MailboxRecord** head);

    // A new read replaces the one that was not confirmed, and its records.
    void dropPending();
    void clear();

    // The state the caller confirmed last.
    const StoreState& confirmed() const { return m_confirmed; }

private:
    StoreState m_confirmed;
    // The state the last read reported, until it is confirmed.
    std::optional<StoreState> m_pending;
    // The records of the last read; they live until the next read or the shutdown.
    RecordList m_records;
};

// Checks the arguments of a read: BadArgument for a null pointer or an
// unknown mode (with a line on standard error), Ok otherwise. Sets *head to
// null when head is not null.
ResultCode checkRead(MailboxRecord** head, const ReadParams* params);

} // namespace agentvx
