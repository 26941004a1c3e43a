/*
 * Keeps one folder's poll state between intervals. needsSearch compares a fresh STATUS with the
 * one settled after the last complete fetch. searched replaces the unseen set with the search
 * result and returns the UIDs still needing a kind. classified fills those kinds in, and fetched
 * drops whatever is still unclassified and settles the status. Within one poll these run in that
 * order, because searched clears the settled status and only fetched sets it again. mailboxState
 * and folderRecreated work on keys of the form folder/UIDVALIDITY/UID.
 */
#include "imapfolderpoll.h"

#include "messageids.h"

#include <algorithm>
#include <string_view>

namespace agentvx {

bool FolderPoll::needsSearch(const ImapStatus& now) const
{
    // If nothing is settled yet, or either side lacks HIGHESTMODSEQ, the folder is always
    // searched.
    if (!m_settled || !now.highestModSeq || !m_settled->highestModSeq)
        return true;
    const ImapStatus& was = *m_settled;
    return now.uidValidity != was.uidValidity || now.uidNext != was.uidNext ||
           now.messages != was.messages || now.unseen != was.unseen ||
           now.highestModSeq != was.highestModSeq;
}

std::vector<std::uint32_t> FolderPoll::searched(std::uint32_t uidValidity,
                                                const std::vector<std::uint32_t>& uids)
{
    // Under a new UIDVALIDITY the old UIDs name other messages, so every known kind is dropped
    // before matching.
    if (uidValidity != m_uidValidity) {
        m_unseen.clear();
        m_uidValidity = uidValidity;
    }
    // Rebuilding the set from the search result forgets UIDs that are no longer unseen. A known
    // kind carries over, and a new UID enters with kind 0.
    std::map<std::uint32_t, char> now;
    std::vector<std::uint32_t> unknown;
    for (std::uint32_t uid : uids) {
        const auto known = m_unseen.find(uid);
        const char kind = known == m_unseen.end() ? 0 : known->second;
        now[uid] = kind;
        if (kind == 0)
            unknown.push_back(uid);
    }
    m_unseen = std::move(now);
    // With no settled status, a poll that fails before fetched forces a new search next time.
    m_settled.reset();
    // Duplicates in the search answer are returned once: a search of 5,3,5 with nothing known
    // returns 3,5.
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    return unknown;
}

void FolderPoll::classified(std::uint32_t uid, char kind)
{
    const auto it = m_unseen.find(uid);
    // Kind 0 would read as unclassified and be erased by fetched, so it is stored as the default
    // kind. A UID that left the set since the search is ignored.
    if (it != m_unseen.end())
        it->second = kind == 0 ? kDefaultKind : kind;
}

void FolderPoll::fetched(const ImapStatus& status)
{
    // UIDs that the fetch gave no kind still hold 0 and are dropped as gone.
    std::erase_if(m_unseen, [](const auto& entry) { return entry.second == 0; });
    m_settled = status;
}

void FolderPoll::clear()
{
    m_settled.reset();
    m_unseen.clear();
    m_uidValidity = 0;
}

MailboxState FolderPoll::mailboxState(const std::string& recordName, const std::string& folder,
                                      MessageIds& ids) const
{
    MailboxState box;
    // Folder "Voice/100" under UIDVALIDITY 7 with UID 42 gives the key "Voice/100/7/42".
    // Unclassified entries are left out.
    for (const auto& [uid, kind] : m_unseen) {
        if (kind == 0)
            continue;
        std::string unique = generation(folder) + "/" + std::to_string(uid);
        const std::uint32_t id = ids.idFor(recordName, unique);
        box.emplace(std::move(unique), MessageState{id, kind});
    }
    return box;
}

std::string FolderPoll::generation(const std::string& folder) const
{
    return folder + "/" + std::to_string(m_uidValidity);
}

namespace {

std::string_view generationOf(const std::string& key)
{
    // Cutting at the last slash keeps a folder name that contains slashes whole. A key with no
    // slash has an empty generation.
    const std::size_t slash = key.rfind('/');
    return std::string_view(key).substr(0, slash == std::string::npos ? 0 : slash);
}

} // namespace

bool folderRecreated(const StoreState& confirmed, const StoreState& now)
{
    for (const auto& [name, box] : now) {
        const auto before = confirmed.find(name);
        if (box.empty() || before == confirmed.end() || before->second.empty())
            continue;
        // mailboxState gives every key of a mailbox the same generation, so the first confirmed
        // key stands for all of them. Any current key with another generation means the folder was
        // recreated.
        const std::string_view was = generationOf(before->second.begin()->first);
        for (const auto& [key, message] : box)
            if (generationOf(key) != was)
                return true;
    }
    return false;
}

std::string uidSetText(std::vector<std::uint32_t> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string out;
    // Consecutive runs collapse: 9,3,4,5,12,13 sorts to 3,4,5,9,12,13 and prints "3:5,9,12:13". An
    // empty list gives an empty string.
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(uids[i]);
        if (j > i)
            out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

} // namespace agentvx
