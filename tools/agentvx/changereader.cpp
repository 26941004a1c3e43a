/*
 * Checks the arguments of a read and keeps the cycle of reads and confirmations. A read reports
 * either everything or the changes since the confirmed state, builds records from that report and
 * holds the state as pending. A confirmation of exactly that list makes the pending state the base
 * for the next read of changes. A new read or a clear drops any pending read together with its
 * records.
 */
#include "changereader.h"

#include "changereport.h"
#include "cp1250.h"
#include "debuglog.h"

namespace agentvx {

namespace {

// Used only for the log line of a read.
std::size_t groupCount(const Report& report)
{
    std::size_t count = 0;
    for (const ReportMailbox& box : report)
        count += box.groups.size();
    return count;
}

} // namespace

ResultCode checkRead(MailboxRecord** head, const ReadParams* params)
{
    if (!head) {
        debugLog(Errors, "read: no place for the list");
        return BadArgument;
    }
    *head = nullptr;
    if (!params) {
        debugLog(Errors, "read: no parameters");
        return BadArgument;
    }
    const std::int32_t mode = params->ReadMode;
    if (mode != AVX_READ_FULL && mode != AVX_READ_CHANGES) {
        debugLog(Errors, "read: unknown mode %d", static_cast<int>(mode));
        return BadArgument;
    }
    return Ok;
}

bool ChangeReader::changed(const StoreState& now) const
{
    // This uses the same changeReport as a read of changes, so it agrees with what such a read
    // would return.
    return !changeReport(m_confirmed, now).empty();
}

void ChangeReader::read(MailboxRecord** head, std::int32_t mode, StoreState now)
{
    // Drops the previous unconfirmed read and its records before the new ones are built.
    dropPending();
    const Report report = mode == AVX_READ_FULL ? fullReport(now) : changeReport(m_confirmed, now);
    m_records.build(report);
    // `now` is moved only after the report has been built from it.
    m_pending = std::move(now);
    *head = m_records.head();
    debugLog(Operations, "%s: %zu mailboxes, %zu groups",
             mode == AVX_READ_FULL ? "full read" : "read of changes", report.size(),
             groupCount(report));
    for (const ReportMailbox& box : report)
        for (const ReportGroup& group : box.groups)
            for (const ReportItem& item : group.items)
                debugLog(Details, "  %s %c %08X%s", cp1250ToUtf8(box.name).c_str(), group.kind,
                         static_cast<unsigned>(item.id), item.flags ? " gone" : "");
}

ResultCode ChangeReader::confirm(MailboxRecord** head)
{
    if (!head) {
        debugLog(Errors, "confirmation: no list");
        return BadArgument;
    }
    // A confirmation counts only for the head of the last read; a stale or foreign list gets
    // NothingToConfirm and leaves the pending state in place.
    if (!m_pending || *head != m_records.head()) {
        debugLog(Errors, "confirmation: %s",
                 m_pending ? "not the list of the last read" : "no read awaits confirmation");
        return NothingToConfirm;
    }
    m_confirmed = std::move(*m_pending);
    m_pending.reset();
    debugLog(Operations, "transfer confirmed");
    return Ok;
}

void ChangeReader::dropPending()
{
    m_pending.reset();
    m_records.clear();
}

void ChangeReader::clear()
{
    // Also forgets the confirmed state, so the next read of changes is measured against an empty
    // state.
    m_confirmed.clear();
    dropPending();
}

} // namespace agentvx
