// One authenticated IMAP connection, kept open by libcurl and reused from
// command to command. libcurl does the dialogue (connection, TLS or STARTTLS,
// certificate check, login, tags, time-outs); the raw response lines of a
// command, literals included, come to us through its debug callback, since its
// own handling of custom commands passes neither literals nor the lines that
// follow them. Used only on the library's own thread.
#pragma once

#include "imapresponse.h"

#include <curl/curl.h>
#include <string>

namespace agentvx {

class MailWorker;

struct ImapServer
{
    std::string url;          // imaps://host:993, or imap://host:143
    bool tlsRequired = true;  // imap://: STARTTLS or no connection
    std::string caFile;       // empty: the system's store
    long timeoutSeconds = 30; // for one command, connection and login included
};

class ImapConnection
{
public:
    // Transfers run through the worker (which a stop interrupts), or on their
    // own without one (tests, the setup check).
    ImapConnection(const ImapServer& server, std::string login, std::string password,
                   MailWorker* worker);
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    enum class Outcome {
        Ok,      // the command's tagged OK
        Refused, // the command's tagged NO or BAD (a folder that is not there)
        Denied,  // the server refused the login
        Failed   // no answer: resolution, connection, TLS, time-out, a broken line
    };

    // Sends one command and reads every response up to its tagged answer.
    Outcome command(const std::string& command, ImapParse& responses);

    // libcurl's reason for the last outcome other than Ok (never a password).
    const std::string& error() const { return m_error; }
    // Commands sent since the last call.
    int takeCommandCount();

private:
    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
    CURLcode perform();

    MailWorker* m_worker = nullptr;
    CURL* m_curl = nullptr;
    std::string m_received;
    std::string m_error;
    int m_commands = 0;
};

// A mailbox name as an IMAP quoted string.
std::string quotedMailbox(const std::string& name);

} // namespace agentvx
