#include "imapconnection.h"

#include "network/mailworker.h"

namespace agentvx {

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

} // namespace

ImapConnection::ImapConnection(const ImapServer& server, std::string login, std::string password,
                               MailWorker* worker)
    : m_worker(worker)
{
    initialiseCurl();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    std::string url = server.url;
    if (url.empty() || url.back() != '/')
        url += '/'; // no mailbox in the URL: libcurl never selects one itself
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, login.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL,
                     server.tlsRequired ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
    if (!server.caFile.empty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, server.caFile.c_str());
    if (m_worker)
        m_worker->prepare(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, server.timeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, server.timeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, discard);
    // The debug callback sees every response line, literals included; it is
    // called only in verbose mode, and keeps what it is given to itself.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
}

ImapConnection::~ImapConnection()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

CURLcode ImapConnection::perform()
{
    return m_worker ? m_worker->perform(m_curl) : curl_easy_perform(m_curl);
}

int ImapConnection::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self)
{
    // Only what the server sent: the commands going out carry the password.
    if (type == CURLINFO_HEADER_IN)
        static_cast<ImapConnection*>(self)->m_received.append(data, size);
    return 0;
}

ImapConnection::Outcome ImapConnection::command(const std::string& command, ImapParse& responses)
{
    responses = ImapParse{};
    m_received.clear();
    if (!m_curl) {
        m_error = "libcurl could not be set up";
        return Outcome::Failed;
    }
    ++m_commands;
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, command.c_str());
    CURLcode rc = perform();
    if (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING) {
        // The kept connection was closed by the server (a restart, an idle
        // time-out) without libcurl noticing: once more on a new one.
        m_received.clear();
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        rc = perform();
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 0L);
    }
    responses = parseImapResponses(m_received);
    m_received.clear();
    if (rc == CURLE_OK) {
        m_error.clear();
        return Outcome::Ok;
    }
    m_error = curl_easy_strerror(rc);
    if (!responses.responses.empty() && !responses.responses.back().text.empty())
        m_error += ": " + responses.responses.back().text;
    if (rc == CURLE_QUOTE_ERROR)
        return Outcome::Refused;
    if (rc == CURLE_LOGIN_DENIED)
        return Outcome::Denied;
    return Outcome::Failed;
}

int ImapConnection::takeCommandCount()
{
    const int n = m_commands;
    m_commands = 0;
    return n;
}

std::string quotedMailbox(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace agentvx
