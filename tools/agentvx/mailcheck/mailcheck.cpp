/*
 * Runs the setup check of the mail backend and prints every finding as one line, marked OK, failed
 * or a note, in Czech. runMailCheck reads the configuration; a directory or a configuration
 * choosing the disk store ends the check at once, otherwise it checks the sender, the SMTP server,
 * an optional test message, the IMAP server with one poll of the mailboxes, and the outgoing
 * queue. Each server goes through checkServer: name resolution, a plain TCP connect, libcurl in
 * connect-only mode for the greeting and TLS, then a second connect-only run for the login. A
 * single failed line makes the whole check fail.
 */
#include "mailcheck.h"

#include "imap/imappoller.h"
#include "mailstore.h"
#include "network/inisections.h"
#include "network/mailcomposer.h"
#include "network/mailconfig.h"
#include "network/networkbackend.h"
#include "network/outgoingqueue.h"
#include "network/smtpsender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agentvx {

namespace {

// Prefixes every line so that success, failure and note lines line up; any fail() makes the whole
// check fail. The print function is held by reference, so the caller's function must outlive the
// report.
class CheckReport
{
public:
    explicit CheckReport(const std::function<void(const std::string&)>& print) : m_print(print) {}
    void ok(const std::string& text) { m_print("[ OK ]  " + text); }
    void fail(const std::string& text)
    {
        m_failed = true;
        m_print("[CHYBA] " + text);
    }
    void note(const std::string& text) { m_print("        " + text); }
    void title(const std::string& text) { m_print(text); }
    bool failed() const { return m_failed; }

private:
    const std::function<void(const std::string&)>& m_print;
    bool m_failed = false;
};

// The Czech reason of a libcurl failure, with libcurl's own text behind it.
std::string czechReason(CURLcode code, const char* detail)
{
    std::string text;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        text = "jméno serveru nelze přeložit";
        break;
    case CURLE_COULDNT_CONNECT:
        text = "spojení se nepodařilo (server neběží nebo je port zavřený)";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = "server neodpověděl včas";
        break;
    case CURLE_USE_SSL_FAILED:
        text = "server nenabízí STARTTLS";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text = "TLS se nepodařilo navázat";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = "certifikát serveru nelze ověřit (CaFile?)";
        break;
    case CURLE_SSL_CACERT_BADFILE:
        text = "soubor certifikátů CaFile nelze přečíst";
        break;
    case CURLE_LOGIN_DENIED:
        text = "server přihlášení odmítl (jméno nebo heslo)";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        text = "server odpověděl chybou";
        break;
    default:
        text = "selhalo";
        break;
    }
    // detail is the handle's error buffer; when libcurl left it empty, the generic text of the
    // code is used instead.
    const std::string english = detail && *detail ? detail : curl_easy_strerror(code);
    return text + " (" + english + ")";
}

// Filled by watch while libcurl talks to the server and read after curl_easy_perform returns.
struct Dialogue
{
    std::string lastAnswer;
    std::string authMechanisms; // what the last EHLO or CAPABILITY offered
};

int watch(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // A libcurl debug callback, called because CURLOPT_VERBOSE is set: only lines that came from
    // the server are looked at, and returning 0 lets the transfer go on.
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto* d = static_cast<Dialogue*>(user);
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The last server line, cut to 300 bytes, is shown later to explain a failure.
    d->lastAnswer = line.substr(0, 300);
    // SMTP "250-AUTH PLAIN LOGIN", IMAP "* CAPABILITY ... AUTH=PLAIN".
    const std::size_t at = line.find("AUTH");
    // AUTH must be followed by a space (SMTP EHLO) or '=' (IMAP capability), so other words that
    // merely begin with AUTH are not taken; the text from AUTH to the line end is kept, and a
    // later such line replaces an earlier one.
    if (at != std::string::npos && at + 4 < line.size() &&
        (line[at + 4] == ' ' || line[at + 4] == '='))
        d->authMechanisms = line.substr(at);
    return 0;
}

// Connects with a time-out to one address; an empty text when it worked.
std::string tcpConnect(const addrinfo* address, std::chrono::seconds timeout)
{
    // Non-blocking, so that poll can bound the connect by the configured time-out instead of the
    // system's own.
    const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    std::string error;
    // EINPROGRESS is the usual answer of a non-blocking connect; any other error is final at once.
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
    } else {
        pollfd p{fd, POLLOUT, 0};
        // Waits for the socket to become writable, e.g. 10 s gives 10000 ms; it becomes writable
        // on failure as well as on success, so SO_ERROR tells the two apart.
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count() * 1000));
        int soError = 0;
        socklen_t length = sizeof soError;
        if (ready == 0)
            error = "server neodpověděl včas";
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            error = std::strerror(errno);
        else if (soError != 0)
            error = std::strerror(soError);
    }
    ::close(fd);
    return error;
}

std::string addressText(const addrinfo* a)
{
    // Stays empty if getnameinfo fails, since the buffer starts zeroed.
    char host[NI_MAXHOST] = {};
    ::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

// libcurl with the options of the library; the protocol's connect phase only
// (greeting, TLS, login) unless a message is sent.
CURL* newHandle(const std::string& url, TlsMode tls, const std::string& caFile,
                std::chrono::seconds timeout, Dialogue& dialogue, char* error)
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Required demands TLS on the connection; any other mode does not ask for TLS at all.
    curl_easy_setopt(easy, CURLOPT_USE_SSL,
                     tls == TlsMode::Required ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
    if (!caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    // The connect and each server answer get the configured time-out and the whole transfer four
    // times that: 30 s gives 120 s.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeout.count() * 4));
    // Keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Collects the certificate details that certificateText reads.
    curl_easy_setopt(easy, CURLOPT_CERTINFO, 1L);
    // Without VERBOSE, libcurl never calls the debug callback watch.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &watch);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &dialogue);
    // The buffer must hold CURL_ERROR_SIZE bytes and live as long as the handle.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    return easy;
}

// "Subject:CN = mail.example.cz" and "Expire date:..." of the server's certificate.
std::string certificateText(CURL* easy)
{
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
        info->num_of_certs < 1)
        return {};
    std::string subject;
    std::string expires;
    // certinfo[0] is the first certificate of the chain, the server's own; the prefixes Subject:
    // (8 characters) and Expire date: (12 characters) are cut off.
    for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
        const std::string field = item->data;
        if (field.rfind("Subject:", 0) == 0)
            subject = field.substr(8);
        else if (field.rfind("Expire date:", 0) == 0)
            expires = field.substr(12);
    }
    return subject + (expires.empty() ? "" : ", platný do " + expires);
}

// The inputs of one server check; schemes are the URL schemes its address may use, such as smtp
// and smtps.
struct ServerCheck
{
    const char* name; // "SMTP", "IMAP"
    std::string url;
    TlsMode tls;
    std::string caFile;
    std::chrono::seconds timeout;
    std::string user;
    std::string password;
    std::vector<std::string> schemes;
};

// Name resolution, connection, TLS and the certificate, login. True when all worked.
bool checkServer(CheckReport& report, const ServerCheck& s)
{
    // An address that parseServerUrl refuses ends the check before any use of the network.
    const auto url = parseServerUrl(s.url, s.schemes);
    if (!url) {
        report.fail(std::string(s.name) + ": adresa serveru \"" + s.url + "\" není platná");
        return false;
    }
    report.title(std::string(s.name) + " " + s.url);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url->port);
    const int r = ::getaddrinfo(url->host.c_str(), port.c_str(), &hints, &found);
    if (r != 0 || !found) {
        report.fail("Překlad jména " + url->host + ": " + ::gai_strerror(r));
        return false;
    }
    std::string addresses;
    // Every address found is listed; one whose text already appears in the list is not added
    // again.
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (addresses.find(addressText(a)) == std::string::npos)
            addresses += (addresses.empty() ? "" : ", ") + addressText(a);
    report.ok("Překlad jména " + url->host + ": " + addresses);

    // Only the first address is tried; target is built before freeaddrinfo releases found.
    const std::string target = addressText(found) + " port " + port;
    const std::string connectError = tcpConnect(found, s.timeout);
    ::freeaddrinfo(found);
    if (!connectError.empty()) {
        report.fail("Spojení s " + target + ": " + connectError);
        return false;
    }
    report.ok("Spojení s " + target);

    // The protocol's start without a login: greeting and TLS.
    Dialogue dialogue;
    char error[CURL_ERROR_SIZE] = {};
    CURL* easy = newHandle(s.url, s.tls, s.caFile, s.timeout, dialogue, error);
    if (!easy) {
        report.fail("libcurl nelze použít");
        return false;
    }
    // Connect only: libcurl goes through the greeting and TLS, and the login when credentials are
    // set, then stops without a transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    CURLcode code = curl_easy_perform(easy);
    const bool tlsUsed = s.tls == TlsMode::Required;
    if (code != CURLE_OK) {
        report.fail(std::string(tlsUsed ? "TLS a certifikát" : "Pozdrav serveru") + ": " +
                    czechReason(code, error) +
                    (dialogue.lastAnswer.empty() ? "" : "; server: " + dialogue.lastAnswer));
        curl_easy_cleanup(easy);
        return false;
    }
    if (tlsUsed)
        report.ok("TLS a certifikát: " + certificateText(easy));
    else
        report.note("TLS vypnuto (Tls=off, server na tomto počítači)");
    // Copied before the cleanup, since whether a login is tried depends on it.
    const std::string offered = dialogue.authMechanisms;
    curl_easy_cleanup(easy);

    // Without both a name and a password no login is tried, and the server still counts as
    // working.
    if (s.user.empty() || s.password.empty()) {
        report.note("Přihlášení: bez jména a hesla se nepřihlašuje");
        return true;
    }
    if (offered.empty()) {
        report.note("Přihlášení: server je nenabízí; zprávy se posílají bez něj");
        return true;
    }
    // A second connection with the credentials, so a refused login shows apart from a TLS failure.
    Dialogue loginDialogue;
    char loginError[CURL_ERROR_SIZE] = {};
    easy = newHandle(s.url, s.tls, s.caFile, s.timeout, loginDialogue, loginError);
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, s.password.c_str());
    code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) {
        report.fail(
            "Přihlášení jako " + s.user + ": " + czechReason(code, loginError) +
            (loginDialogue.lastAnswer.empty() ? "" : "; server: " + loginDialogue.lastAnswer));
        return false;
    }
    report.ok("Přihlášení jako " + s.user + " (" + offered + ")");
    return true;
}

bool sendTestMessage(CheckReport& report, const MailConfig& config, const SmtpLogin& login,
                     const MailAddress& from, const std::string& to)
{
    // The recipient must be a plain address before anything is composed.
    if (!isPlainAddress(to)) {
        report.fail("Zkušební zpráva: \"" + to + "\" není adresa");
        return false;
    }
    // Starts as "?" and gethostname is given one byte less than the buffer, so the last zero stays
    // even when the name is cut.
    char host[256] = "?";
    ::gethostname(host, sizeof host - 1);
    MailParts parts;
    parts.from = from;
    parts.to = to;
    parts.subject = "Zkušební zpráva agenta ústředny";
    parts.body = std::string("Tuto zprávu poslal sarvik-mailcheck z počítače ") + host +
                 ".\nPošta agenta k vám dojde.\n";
    parts.date = std::time(nullptr);
    // The queue's new name, then the sender's domain; without an '@', find gives npos and npos + 1
    // wraps to 0, so the whole address follows the '@'.
    parts.messageId =
        OutgoingQueue::newName() + "@" + from.address.substr(from.address.find('@') + 1);
    const QueuedMessage message{from.address, to, composeMail(parts)};

    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    configureSmtp(easy, config.smtp, login);
    // sendMessage is handed the perform step, here a direct curl_easy_perform on this thread.
    const SmtpOutcome outcome =
        sendMessage(easy, message, [](CURL* e) { return curl_easy_perform(e); });
    curl_easy_cleanup(easy);
    // A refusal by the server and any other failure get different wording, each followed by the
    // reason as given.
    if (outcome.kind != SmtpOutcome::Kind::Sent) {
        report.fail(
            "Zkušební zpráva pro " + to + ": " +
            (outcome.kind == SmtpOutcome::Kind::Refused ? "server ji odmítl: " : "neodeslána: ") +
            outcome.reason);
        return false;
    }
    report.ok("Zkušební zpráva pro " + to + " odeslána");
    return true;
}

std::string localTime(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    // Day, month, year and time of day, in local time.
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
    return text;
}

void checkQueue(CheckReport& report, const std::string& dir)
{
    const OutgoingQueue queue(dir);
    // A failed prepare means the waiting folder cannot be written to, which ends the queue check.
    if (queue.prepare() != Ok) {
        report.fail("Fronta zpráv " + queue.waitingFolder().string() + ": nelze do ní zapisovat");
        return;
    }
    report.ok("Fronta zpráv " + queue.waitingFolder().string() + ": zápis možný");
    const auto waiting = queue.waiting();
    if (!waiting) {
        report.fail("Frontu zpráv nelze vypsat");
        return;
    }
    if (waiting->empty()) {
        report.note("Ve frontě nečeká žádná zpráva");
    } else {
        // The leading digits of the first waiting name are read as the time in seconds; that first
        // name is taken as the oldest.
        const std::time_t oldest = std::strtoll(waiting->front().c_str(), nullptr, 10);
        report.note("Ve frontě čeká zpráv: " + std::to_string(waiting->size()) + ", nejstarší od " +
                    localTime(oldest));
    }
    std::error_code ec;
    std::size_t failed = 0;
    // A folder that cannot be read sets ec and counts zero; only .mail files count, not the
    // .reason files beside them.
    for (const auto& entry : std::filesystem::directory_iterator(queue.failedFolder(), ec))
        if (entry.path().extension() == ".mail")
            ++failed;
    if (failed > 0)
        report.note("Server odmítl zpráv: " + std::to_string(failed) + " (důvody v " +
                    queue.failedFolder().string() + "/*.reason)");
}

} // namespace

// One look at every extension's mailbox, as the library's reader takes it: the folder
// found for each extension and its unseen messages by kind.
void listMailboxes(CheckReport& report, const MailConfig& config, const std::string& user,
                   const std::string& password)
{
    // A null worker makes the poller run its transfers directly on this thread.
    ImapPoller poller(imapPollSettings(config, user, password), nullptr);
    const MailboxSnapshot snapshot = poller.poll();
    if (snapshot.failed) {
        report.fail("Schránky: " + poller.lastError());
        return;
    }
    const auto folders = poller.folders();
    // No extension is known: none listed, and none found through the folder template.
    if (folders.empty()) {
        report.fail("Schránky: žádná linka ([Imap] Extensions, nebo složky podle šablony Folder)");
        return;
    }
    int found = 0;
    for (const ImapFolderReport& f : folders) {
        if (!f.found) {
            report.note("Linka " + f.extension + ": složka \"" + f.folder + "\" nenalezena");
            continue;
        }
        ++found;
        std::string kinds;
        int total = 0;
        // unseenByKind is a map keyed by the kind character, so the kinds print in that order: A
        // with 2 and B with 1 give "3 (A 2, B 1)".
        for (const auto& [kind, count] : f.unseenByKind) {
            kinds += std::string(kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
            total += count;
        }
        report.ok("Linka " + f.extension + ": složka \"" + f.folder + "\", nepřečtené zprávy: " +
                  (total == 0 ? std::string("žádné") : std::to_string(total) + " (" + kinds + ")"));
    }
    // A folder missing for some extensions is only a note, but none found for any of them is a
    // failure.
    if (found == 0)
        report.fail("Schránky: pro žádnou linku nebyla nalezena složka");
}

bool runMailCheck(const MailCheckInput& input, const std::function<void(const std::string&)>& print)
{
    CheckReport report(print);
    // Set up before any libcurl handle is made.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::error_code ec;
    // A directory as the configuration path means the disk store, with no servers to check.
    if (std::filesystem::is_directory(input.configPath, ec)) {
        report.ok("Konfigurace " + input.configPath +
                  ": úložiště pošty na disku; servery se nepoužívají");
        return true;
    }
    std::ifstream in(input.configPath, std::ios::binary);
    if (!in) {
        report.fail("Konfiguraci " + input.configPath + " nelze přečíst");
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const IniSections ini = IniSections::parse(text);
    // A configuration that selects the disk store also ends here, provided MailStore::locate finds
    // the store.
    if (selectedBackend(ini) == BackendType::Store) {
        std::filesystem::path store;
        if (MailStore::locate(input.configPath, store) != Ok) {
            report.fail("Konfigurace " + input.configPath +
                        " vybírá úložiště na disku, které nelze použít");
            return false;
        }
        report.ok("Konfigurace " + input.configPath + ": úložiště pošty na disku " +
                  store.string() + "; servery se nepoužívají");
        return true;
    }
    std::vector<std::string> errors;
    const MailConfig config = readMailConfig(ini, errors);
    // Configuration errors end the check, since the servers would otherwise be checked with wrong
    // settings.
    if (!errors.empty()) {
        report.fail("Konfigurace " + input.configPath + " má chyby:");
        for (const std::string& e : errors)
            report.note(e);
        return false;
    }
    report.ok("Konfigurace " + input.configPath);

    const auto from = senderAddress(config, input.user);
    // A bad sender fails the check but does not stop it; it only holds back the test message.
    if (!from)
        report.fail("Odesílatel: [Smtp] From není adresa");
    else
        report.ok("Odesílatel: " + from->address);

    bool smtpWorks = false;
    // The SMTP login falls back to the user handed in when [Smtp] Login is empty.
    SmtpLogin login{config.smtp.login.empty() ? input.user : config.smtp.login, {}};
    if (config.smtp.url.empty()) {
        report.fail("SMTP: [Smtp] Url chybí; zprávy zůstanou ve frontě");
    } else {
        std::string error;
        const auto password = serverPassword(config.smtp.passwordFile, input.password, error);
        // Without a password the SMTP server is not checked, and error holds the reason.
        if (!password) {
            report.fail("SMTP: " + error);
        } else {
            login.password = *password;
            smtpWorks = checkServer(report, {"SMTP",
                                             config.smtp.url,
                                             config.smtp.tls,
                                             config.smtp.caFile,
                                             config.smtp.timeout,
                                             login.user,
                                             login.password,
                                             {"smtp", "smtps"}});
        }
    }
    // The test message goes out only with a --to recipient, an SMTP server that passed every step
    // and a valid sender.
    if (input.testRecipient.empty())
        report.note("Zkušební zpráva: neposílá se (adresa se zadá volbou --to)");
    else if (smtpWorks && from)
        sendTestMessage(report, config, login, *from, input.testRecipient);
    else
        report.fail("Zkušební zpráva: neposlána, server SMTP nelze použít");

    // Without [Imap] Url nothing of IMAP is checked and no failure is reported.
    if (!config.imap.url.empty()) {
        std::string error;
        const auto password = serverPassword(config.imap.passwordFile, input.password, error);
        if (!password)
            report.fail("IMAP: " + error);
        else {
            // An account per extension: the login of the first extension named.
            const std::string ext = config.imap.extensions.empty() ? "" : config.imap.extensions[0];
            // Expands the login template with the user handed in and the first extension listed
            // (empty when none is listed); a template that cannot be expanded falls back to the
            // user handed in.
            const std::string user =
                expandTemplate(config.imap.login, {{"user", input.user}, {"ext", ext}})
                    .value_or(input.user);
            // The mailboxes are listed only after the server passed every step of checkServer.
            if (checkServer(report, {"IMAP",
                                     config.imap.url,
                                     config.imap.tls,
                                     config.imap.caFile,
                                     config.imap.timeout,
                                     user,
                                     *password,
                                     {"imap", "imaps"}}))
                listMailboxes(report, config, input.user, *password);
        }
    }

    // [Queue] Dir wins; the working directory handed in is the fallback.
    const std::string queueDir = config.queue.dir.empty() ? input.workDir : config.queue.dir;
    if (queueDir.empty())
        report.fail("Fronta zpráv: není určena ([Queue] Dir ani pracovní adresář)");
    else
        checkQueue(report, queueDir);
    // True only when no line was reported as failed.
    return !report.failed();
}

} // namespace agentvx
