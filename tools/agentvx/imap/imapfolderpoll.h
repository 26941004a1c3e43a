// What the poll knows of one extension's folder from one interval to the
// next: the unseen messages with their kinds, and the STATUS under which that
// list was taken, so that a folder whose STATUS has not moved costs one query.
// Pure: the poll hands it the server's answers.
#pragma once

#include "imapresponse.h"
#include "storestate.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agentvx {

class MessageIds;

class FolderPoll
{
public:
    // Whether the unseen messages must be searched again. Without
    // HIGHESTMODSEQ (a server without CONDSTORE) a flag that changed leaves
    // the other numbers as they were, so the folder is searched every time.
    bool needsSearch(const ImapStatus& now) const;

    // The unseen, undeleted UIDs that a search found under that UIDVALIDITY.
    // Forgets the messages that are not among them (and all of them when the
    // UIDVALIDITY changed); answers the UIDs whose kind is not known yet.
    std::vector<std::uint32_t> searched(std::uint32_t uidValidity,
                                        const std::vector<std::uint32_t>& uids);
    void classified(std::uint32_t uid, char kind);
    // After the fetch: messages it did not describe have gone meanwhile. Once
    // every message has its kind, the status is remembered for needsSearch.
    void fetched(const ImapStatus& status);

    // The folder is gone (or not there): no messages.
    void clear();

    // The unseen messages as a mailbox of the snapshot, and the folder's
    // generation (folder and UIDVALIDITY), for the extension record name.
    MailboxState mailboxState(const std::string& recordName, const std::string& folder,
                              MessageIds& ids) const;
    std::string generation(const std::string& folder) const;

    const std::map<std::uint32_t, char>& unseen() const { return m_unseen; }
    std::uint32_t uidValidity() const { return m_uidValidity; }

private:
    std::optional<ImapStatus> m_settled;
    std::uint32_t m_uidValidity = 0;
    std::map<std::uint32_t, char> m_unseen; // kind 0: not classified yet
};

// Whether a mailbox that held messages in the confirmed state holds messages
// of another folder generation now (the folder was deleted and made again, so
// its UIDVALIDITY changed): the identifiers of the old folder mean nothing in
// the new one, so the next read must be a full one. The generation is the part
// of a message's key before its UID (see mailboxState).
bool folderRecreated(const StoreState& confirmed, const StoreState& now);

// A UID set for a command: "3:5,9,12:13". Sorted, duplicates removed.
std::string uidSetText(std::vector<std::uint32_t> uids);

} // namespace agentvx
