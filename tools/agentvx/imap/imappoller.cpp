/*
 * Polls the IMAP server for each extension's unseen messages and turns them into a mailbox
 * snapshot. When no extensions are configured, poll discovers them by LIST. It then runs pollOne
 * for each extension on a connection shared by every extension with the same login. pollOne sends
 * STATUS, and only when FolderPoll sees the folder moved does it go on to EXAMINE, UID SEARCH,
 * batched UID FETCH of the unknown UIDs, and CLOSE. A failed poll returns the last good snapshot
 * marked failed. The connections, the CONDSTORE choice, the message ids and each extension's
 * FolderPoll persist across polls.
 */
#include "imappoller.h"

#include "cp1250.h"
#include "debuglog.h"
#include "imapkinds.h"
#include "imapmailboxes.h"
#include "mail/agentvxabi.h"

#include <algorithm>

namespace agentvx {

namespace {

// UIDs per fetch command, so that no command line grows without bound.
constexpr std::size_t kFetchBatch = 200;
// While no extension has answered, the third refusal ends the poll.
constexpr int kDenialsBeforeGivingUp = 3;

bool mentions(const std::string& pattern, const char* placeholder)
{
    return pattern.find(placeholder) != std::string::npos;
}

// The configuration reader has checked the templates: only {ext} and {user}.
std::string expanded(const std::string& pattern, const std::string& extension,
                     const std::string& user)
{
    // When expansion gives nothing, the pattern is used as written.
    return expandTemplate(pattern, {{"ext", extension}, {"user", user}}).value_or(pattern);
}

} // namespace

bool imapMailboxesFindable(const ImapSettings& imap)
{
    // Extensions come from the configuration or from a listing. A listing needs {ext} in the
    // folder template and not in the login, because LIST runs under one login.
    return !imap.extensions.empty() ||
           (mentions(imap.folder, "{ext}") && !mentions(imap.login, "{ext}"));
}

ImapPollSettings imapPollSettings(const MailConfig& config, const std::string& user,
                                  const std::string& password)
{
    ImapPollSettings s;
    s.server.url = config.imap.url;
    s.server.tlsRequired = config.imap.tls == TlsMode::Required;
    s.server.caFile = config.imap.caFile;
    s.server.timeoutSeconds = long(config.imap.timeout.count());
    s.login = config.imap.login;
    s.folder = config.imap.folder;
    s.extensions = config.imap.extensions;
    s.kinds = config.kinds;
    s.user = user;
    s.password = password;
    return s;
}

ImapPoller::ImapPoller(ImapPollSettings settings, MailWorker* worker)
    : m_settings(std::move(settings)), m_worker(worker)
{
    if (!m_settings.extensions.empty())
        setExtensions(m_settings.extensions);
}

ImapPoller::~ImapPoller() = default;

void ImapPoller::setExtensions(const std::vector<std::string>& names)
{
    // Extensions are carried over by name, so their FolderPoll state and found flag survive
    // rediscovery. Names no longer given are dropped along with their state.
    std::map<std::string, Extension> known;
    for (Extension& e : m_extensions)
        known.emplace(e.name, std::move(e));
    m_extensions.clear();
    for (const std::string& name : names) {
        const auto recordName = utf8ToCp1250(name);
        // The record name must convert to CP1250, be non-empty, and be shorter than
        // AVX_MAILBOX_NAME_CAPACITY bytes.
        if (!recordName || recordName->empty() || recordName->size() >= AVX_MAILBOX_NAME_CAPACITY) {
            debugLog(Errors, "extension %s cannot be a mailbox name; skipped", name.c_str());
            continue;
        }
        if (const auto it = known.find(name); it != known.end()) {
            m_extensions.push_back(std::move(it->second));
            known.erase(it);
            continue;
        }
        Extension e;
        e.name = name;
        e.recordName = *recordName;
        // Only a new extension gets its login, folder and modified UTF-7 folder (wireFolder); the
        // commands use the wire form.
        e.login = expanded(m_settings.login, name, m_settings.user);
        e.folder = expanded(m_settings.folder, name, m_settings.user);
        e.wireFolder = toModifiedUtf7(e.folder);
        m_extensions.push_back(std::move(e));
    }
}

ImapConnection& ImapPoller::connection(const std::string& login)
{
    // There is one connection per distinct login. operator[] inserts an empty slot, which is
    // filled on first use and kept open for later polls.
    auto& c = m_connections[login];
    if (!c)
        c = std::make_unique<ImapConnection>(m_settings.server, login, m_settings.password,
                                             m_worker);
    return *c;
}

bool ImapPoller::discover(std::vector<std::string>& names)
{
    if (!mentions(m_settings.folder, "{ext}") || mentions(m_settings.login, "{ext}")) {
        m_error = "no [Imap] Extensions, and the templates do not let the folders be found";
        return false;
    }
    // The login has no {ext} here, so expanding {ext} to empty leaves the login with only {user}
    // substituted.
    ImapConnection& c = connection(expanded(m_settings.login, "", m_settings.user));
    ImapParse parse;
    const auto outcome = c.command(
        "LIST \"\" " + quotedMailbox(listPatternOf(m_settings.folder, m_settings.user)), parse);
    if (outcome != ImapConnection::Outcome::Ok) {
        m_error = "LIST: " + c.error();
        return false;
    }
    // Only listed names that match the template and pass the name checks become extensions.
    // Sorting and deduplicating give setExtensions a stable order.
    for (const ImapResponse& r : parse.responses)
        if (const auto listed = listedMailboxOf(r))
            if (const auto ext = extensionOfFolder(m_settings.folder, m_settings.user, *listed))
                names.push_back(*ext);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return true;
}

MailboxSnapshot ImapPoller::poll()
{
    // Reading the counts resets them, so m_commands reflects this poll alone.
    for (auto& [login, c] : m_connections)
        c->takeCommandCount();
    MailboxSnapshot snapshot;
    snapshot.fetched = true;
    bool failed = false;
    // Without configured extensions, the list is discovered again on every poll.
    if (m_settings.extensions.empty()) {
        std::vector<std::string> names;
        failed = !discover(names);
        if (!failed)
            setExtensions(names);
    }
    int denied = 0;
    int answered = 0;
    std::string deniedError;
    for (Extension& e : m_extensions) {
        if (failed)
            break;
        switch (pollOne(e)) {
        case Step::Done:
            ++answered;
            e.found = true;
            // The snapshot is keyed by the CP1250 record name.
            snapshot.state[e.recordName] = e.poll.mailboxState(e.recordName, e.folder, m_ids);
            break;
        // A missing folder marks the extension as not found and clears its state, but it still
        // counts as an answer.
        case Step::Missing:
            ++answered;
            e.found = false;
            e.poll.clear();
            break;
        case Step::Denied:
            // One extension without an account is that extension's matter;
            // every login refused is the server's or the configuration's (a
            // wrong password), and the server delays each refusal: a few in a
            // row before any answer end the poll.
            ++denied;
            deniedError = m_error;
            e.found = false;
            e.poll.clear();
            if (answered == 0 && denied >= kDenialsBeforeGivingUp)
                failed = true;
            break;
        case Step::Failed:
            failed = true;
            break;
        }
    }
    // Every extension tried was refused and none answered, so the poll fails with the last
    // refusal's reason.
    if (denied > 0 && answered == 0) {
        failed = true;
        m_error = deniedError;
    }
    // Commands are summed over every connection, whether the poll succeeded or failed.
    m_commands = 0;
    for (auto& [login, c] : m_connections)
        m_commands += c->takeCommandCount();
    if (failed) {
        // The last good state stays for the day the server answers again.
        m_last.failed = true;
        return m_last;
    }
    // A success clears the error and becomes the fallback for later failures.
    m_error.clear();
    m_last = snapshot;
    return snapshot;
}

ImapPoller::Step ImapPoller::pollOne(Extension& e)
{
    ImapConnection& c = connection(e.login);
    ImapParse parse;
    const std::string folder = quotedMailbox(e.wireFolder);
    // HIGHESTMODSEQ is asked for while m_condstore holds. Once a BAD turns it off, it stays off
    // for this poller.
    auto outcome = c.command("STATUS " + folder + " (MESSAGES UIDNEXT UNSEEN UIDVALIDITY" +
                                 (m_condstore ? " HIGHESTMODSEQ)" : ")"),
                             parse);
    // Only a tagged BAD to the extended STATUS is read as lack of CONDSTORE. A NO still means the
    // folder is missing.
    if (outcome == ImapConnection::Outcome::Refused && m_condstore && !parse.responses.empty() &&
        parse.responses.back().status == "BAD") {
        // A server without CONDSTORE: search every folder every time instead.
        m_condstore = false;
        outcome = c.command("STATUS " + folder + " (MESSAGES UIDNEXT UNSEEN UIDVALIDITY)", parse);
    }
    switch (outcome) {
    case ImapConnection::Outcome::Ok:
        break;
    case ImapConnection::Outcome::Refused:
        debugLog(Details, "folder %s of %s: %s", e.folder.c_str(), e.name.c_str(),
                 c.error().c_str());
        return Step::Missing;
    case ImapConnection::Outcome::Denied:
        m_error = "login " + e.login + ": " + c.error();
        debugLog(Details, "%s", m_error.c_str());
        return Step::Denied;
    case ImapConnection::Outcome::Failed:
        m_error = c.error();
        return Step::Failed;
    }
    std::optional<ImapStatus> status;
    // If several STATUS responses arrive, the last one wins.
    for (const ImapResponse& r : parse.responses)
        if (auto s = statusOf(r))
            status = s;
    // A STATUS without UIDVALIDITY fails the whole poll, not just this folder.
    if (!status || !status->uidValidity) {
        m_error = "STATUS of " + e.folder + " without UIDVALIDITY";
        return Step::Failed;
    }
    // An unchanged STATUS keeps the kinds from last time without selecting the folder.
    if (!e.poll.needsSearch(*status))
        return Step::Done;

    // EXAMINE: read-only, so that nothing the poll does changes the mailbox.
    if (c.command("EXAMINE " + folder, parse) != ImapConnection::Outcome::Ok) {
        m_error = "EXAMINE " + e.folder + ": " + c.error();
        return Step::Failed;
    }
    // The search is tied to the UIDVALIDITY from EXAMINE, not the one from STATUS.
    std::optional<std::uint32_t> uidValidity;
    for (const ImapResponse& r : parse.responses)
        if (const auto v = uidValidityOf(r))
            uidValidity = v;
    if (!uidValidity) {
        m_error = "EXAMINE " + e.folder + " without UIDVALIDITY";
        return Step::Failed;
    }
    if (c.command("UID SEARCH UNSEEN UNDELETED", parse) != ImapConnection::Outcome::Ok) {
        m_error = "UID SEARCH in " + e.folder + ": " + c.error();
        return Step::Failed;
    }
    std::vector<std::uint32_t> uids;
    for (const ImapResponse& r : parse.responses)
        if (const auto found = searchOf(r))
            uids.insert(uids.end(), found->begin(), found->end());
    // Only UIDs without a kind are fetched. With 3 and 5 known, a search of 3,5,8 fetches only 8.
    const std::vector<std::uint32_t> unknown = e.poll.searched(*uidValidity, uids);
    if (const Step s = fetchKinds(e, c, unknown); s != Step::Done)
        return s;
    // A session sees another's changes in its selected folder only when it
    // synchronises it, and STATUS would keep answering from that stale view;
    // CLOSE leaves the folder (an examined folder loses nothing by it).
    if (c.command("CLOSE", parse) != ImapConnection::Outcome::Ok) {
        m_error = "CLOSE " + e.folder + ": " + c.error();
        return Step::Failed;
    }
    // Settled under the UIDVALIDITY the search was made under: a folder
    // recreated between STATUS and EXAMINE is searched again next time.
    ImapStatus settled = *status;
    settled.uidValidity = uidValidity;
    e.poll.fetched(settled);
    return Step::Done;
}

// Header rule "X-Kind" together with a part rule gives "UID FETCH 3:5 (UID BODYSTRUCTURE
// BODY.PEEK[HEADER.FIELDS (X-Kind)])". PEEK leaves the \Seen flag unset.
std::string ImapPoller::fetchCommand(const std::string& uidSet) const
{
    std::string items = "UID";
    if (kindsNeedStructure(m_settings.kinds))
        items += " BODYSTRUCTURE";
    const auto names = kindHeaderNames(m_settings.kinds);
    if (!names.empty()) {
        items += " BODY.PEEK[HEADER.FIELDS (";
        for (std::size_t i = 0; i < names.size(); ++i)
            items += (i ? " " : "") + names[i];
        items += ")]";
    }
    return "UID FETCH " + uidSet + " (" + items + ")";
}

ImapPoller::Step ImapPoller::fetchKinds(Extension& e, ImapConnection& c,
                                        const std::vector<std::uint32_t>& uids)
{
    // The UIDs go in batches of kFetchBatch, so 450 UIDs go as 200, 200 and 50.
    for (std::size_t first = 0; first < uids.size(); first += kFetchBatch) {
        const std::vector<std::uint32_t> batch(
            uids.begin() + long(first),
            uids.begin() + long(std::min(uids.size(), first + kFetchBatch)));
        ImapParse parse;
        if (c.command(fetchCommand(uidSetText(batch)), parse) != ImapConnection::Outcome::Ok) {
            m_error = "UID FETCH in " + e.folder + ": " + c.error();
            return Step::Failed;
        }
        for (const ImapResponse& r : parse.responses) {
            const auto fetch = fetchOf(r);
            // A FETCH response without a UID cannot be matched to a message and is skipped.
            if (!fetch || !fetch->uid)
                continue;
            const char kind =
                classifyMessage(m_settings.kinds, fetch->headers.value_or(std::string()),
                                fetch->partTypes.value_or(std::vector<std::string>()));
            // UIDs the server does not answer for keep kind 0, and fetched drops them.
            e.poll.classified(*fetch->uid, kind);
            debugLog(Details, "%s UID %u: kind %c", e.folder.c_str(), unsigned(*fetch->uid), kind);
        }
    }
    return Step::Done;
}

std::vector<ImapFolderReport> ImapPoller::folders() const
{
    std::vector<ImapFolderReport> out;
    for (const Extension& e : m_extensions) {
        ImapFolderReport report;
        report.extension = e.name;
        report.folder = e.folder;
        report.found = e.found;
        // Entries still at kind 0 are left out of the counts.
        for (const auto& [uid, kind] : e.poll.unseen())
            if (kind != 0)
                ++report.unseenByKind[kind];
        out.push_back(std::move(report));
    }
    return out;
}

} // namespace agentvx
