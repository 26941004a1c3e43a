// One interval's look at every extension's mailbox on the IMAP server: per
// folder a STATUS, and only when it moved the search for the unseen messages
// and the fetch of the kinds of those not classified yet. Runs on the
// library's own thread; its answer is a snapshot that the entry points read.
#pragma once

#include "imapconnection.h"
#include "imapfolderpoll.h"
#include "messageids.h"
#include "network/mailconfig.h"
#include "network/sharedmailboxes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace agentvx {

// What the poll needs: [Imap] and [Kinds] of the configuration file, and the
// credentials.
struct ImapPollSettings
{
    ImapServer server;
    std::string login = "{user}";        // template: {ext}, {user}
    std::string folder = "INBOX";        // template, UTF-8
    std::vector<std::string> extensions; // empty: the folders that match the template
    std::vector<KindRules> kinds = MailConfig::defaultKinds();
    std::string user;     // UTF-8, as initialisation handed it over
    std::string password; // UTF-8
};

// Whether the poll can know the extensions: listed in [Imap] Extensions, or
// found by LIST with a folder template that has {ext} and a login without it.
bool imapMailboxesFindable(const ImapSettings& imap);

// The poll's settings from the configuration file and the credentials (the
// password handed over, or that of [Imap] PasswordFile).
ImapPollSettings imapPollSettings(const MailConfig& config, const std::string& user,
                                  const std::string& password);

// What one poll found of one extension, for the setup check.
struct ImapFolderReport
{
    std::string extension; // UTF-8
    std::string folder;    // UTF-8
    bool found = false;
    std::map<char, int> unseenByKind;
};

class ImapPoller
{
public:
    // worker: the thread's transfers run through it; null runs them directly.
    ImapPoller(ImapPollSettings settings, MailWorker* worker);
    ~ImapPoller();

    // Asks the server. A failure to reach it or to log in is a failed
    // snapshot (the state of the last good poll), with the reason in lastError().
    MailboxSnapshot poll();

    const std::string& lastError() const { return m_error; }
    // Commands sent to the server by the last poll.
    int lastCommandCount() const { return m_commands; }
    std::vector<ImapFolderReport> folders() const;

private:
    struct Extension
    {
        std::string name;       // UTF-8
        std::string recordName; // Windows-1250, as the records carry it
        std::string login;
        std::string folder;     // UTF-8
        std::string wireFolder; // modified UTF-7
        bool found = false;
        FolderPoll poll;
    };

    bool discover(std::vector<std::string>& names);
    void setExtensions(const std::vector<std::string>& names);
    ImapConnection& connection(const std::string& login);
    enum class Step { Done, Missing, Denied, Failed };
    Step pollOne(Extension& extension);
    Step fetchKinds(Extension& extension, ImapConnection& c,
                    const std::vector<std::uint32_t>& uids);
    std::string fetchCommand(const std::string& uidSet) const;

    ImapPollSettings m_settings;
    MailWorker* m_worker;
    std::map<std::string, std::unique_ptr<ImapConnection>> m_connections;
    std::vector<Extension> m_extensions;
    MessageIds m_ids;
    MailboxSnapshot m_last;
    std::string m_error;
    int m_commands = 0;
    bool m_condstore = true; // until a STATUS with HIGHESTMODSEQ is refused
};

} // namespace agentvx
