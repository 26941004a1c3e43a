/*
 * Builds and runs the network backend. create() checks the configuration against this machine,
 * makes the queue folders, puts the SMTP and IMAP jobs on one MailWorker, adds a QueueHandOff
 * writer and starts both threads. send() turns a caller's CP1250 message into a composed UTF-8
 * mail and offers it to the hand-off, whose callback tells the sender and wakes the worker.
 * read(), confirm() and quickTest() answer from the latest mailbox snapshot the IMAP job published
 * and from the ChangeReader's confirmed state. shutdown() stops the writer before the worker.
 */
#include "networkbackend.h"

#include "cp1250.h"
#include "debuglog.h"
#include "imap/imapfolderpoll.h"
#include "imap/imapreader.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace agentvx {

// With no file named, the handed-over password is returned unchanged. Otherwise the first line of
// the file is used and the handed-over one is ignored. Each refusal leaves its reason in error and
// returns nothing.
std::optional<std::string> serverPassword(const std::string& passwordFile,
                                          const std::string& handedOver, std::string& error)
{
    if (passwordFile.empty())
        return handedOver;
    struct stat info
    {
    };
    if (::stat(passwordFile.c_str(), &info) != 0) {
        error = "the password file " + passwordFile + " cannot be found";
        return std::nullopt;
    }
    // Only the read bit for other users decides: mode 0640 passes, 0644 is refused.
    if (info.st_mode & S_IROTH) {
        error = "the password file " + passwordFile +
                " can be read by every user; allow it to the service's user only (chmod 600)";
        return std::nullopt;
    }
    std::ifstream in(passwordFile, std::ios::binary);
    std::string line;
    // An empty file fails here as unreadable, since getline finds no line; a file holding only a
    // line break gives an empty password.
    if (!in || !std::getline(in, line)) {
        error = "the password file " + passwordFile + " cannot be read";
        return std::nullopt;
    }
    // A file saved with CRLF line ends would otherwise leave a carriage return at the end of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<MailAddress> senderAddress(const MailConfig& config, const std::string& user)
{
    // The user handed over is used only when [Smtp] From is empty; parseMailAddress then decides
    // whether that text is an address at all.
    return parseMailAddress(config.smtp.from.empty() ? user : config.smtp.from);
}

namespace {

// For the tests, a disk that does not answer: while the file named by
// AGENTVX_HOLD_QUEUE_WRITES exists, the queue's writer waits before each write.
std::function<bool()> heldWrites()
{
    // An unset or empty variable gives an empty function, so the writer never waits. Otherwise the
    // path is copied into the closure and tested with access() each time.
    const char* path = std::getenv("AGENTVX_HOLD_QUEUE_WRITES");
    if (!path || !*path)
        return {};
    return [hold = std::string(path)] { return ::access(hold.c_str(), F_OK) == 0; };
}

} // namespace

NetworkBackend::NetworkBackend(MailConfig config, Credentials credentials,
                               const std::string& queueDir)
    : m_config(std::move(config)), m_credentials(std::move(credentials)), m_queue(queueDir)
{
}

NetworkBackend::~NetworkBackend()
{
    shutdown();
}

std::unique_ptr<NetworkBackend> NetworkBackend::create(MailConfig config, Credentials credentials,
                                                       ResultCode& result)
{
    // Every early return below reports ConfigInvalid unless a later step sets a more precise code.
    result = ConfigInvalid;
    // [Queue] Dir wins; the working folder handed over is the fallback.
    const std::string queueDir = config.queue.dir.empty() ? credentials.workDir : config.queue.dir;
    if (queueDir.empty()) {
        debugLog(Errors, "initialisation: no folder for the mail queue ([Queue] Dir, or the "
                         "working folder)");
        return nullptr;
    }
    const auto from = senderAddress(config, credentials.user);
    if (!from) {
        debugLog(Errors,
                 "initialisation: no sender address: [Smtp] From \"%s\" is no address "
                 "such as Ustredna <ustredna@example.cz>",
                 config.smtp.from.empty() ? credentials.user.c_str() : config.smtp.from.c_str());
        return nullptr;
    }
    // The SMTP login defaults to the user handed over, as the sender address does.
    SmtpLogin login{config.smtp.login.empty() ? credentials.user : config.smtp.login, {}};
    std::string error;
    const auto password = serverPassword(config.smtp.passwordFile, credentials.password, error);
    if (!password) {
        debugLog(Errors, "initialisation: %s", error.c_str());
        return nullptr;
    }
    login.password = *password;

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<NetworkBackend> backend(
        new NetworkBackend(std::move(config), std::move(credentials), queueDir));
    backend->m_from = *from;
    // The queue folders must take files before any job or thread exists; the queue's own code is
    // passed back.
    if (const ResultCode r = backend->m_queue.prepare(); r != Ok) {
        result = r;
        return nullptr;
    }
    const MailConfig& c = backend->m_config;
    // Without [Smtp] Url no sender job is added and m_sender stays null, so messages are still
    // queued but stay on disk.
    if (!c.smtp.url.empty()) {
        auto sender = std::make_unique<SmtpSender>(c.smtp, login, backend->m_queue, c.queue);
        backend->m_sender = sender.get();
        backend->m_worker.addJob(std::move(sender));
    } else {
        debugLog(Errors, "initialisation: no [Smtp] Url; messages wait in %s",
                 backend->m_queue.waitingFolder().c_str());
    }
    if (!c.imap.url.empty()) {
        if (!imapMailboxesFindable(c.imap)) {
            debugLog(Errors, "initialisation: no [Imap] Extensions, and the templates cannot "
                             "find them (Folder needs {ext}, and Login must not have it)");
            return nullptr;
        }
        // The IMAP password comes from its own file, but falls back to the same handed-over
        // password as SMTP.
        const auto imapPassword =
            serverPassword(c.imap.passwordFile, backend->m_credentials.password, error);
        if (!imapPassword) {
            debugLog(Errors, "initialisation: %s", error.c_str());
            return nullptr;
        }
        // One connection per login stays open: one for all with a shared
        // account, one per extension with a login per extension.
        const bool loginPerExtension = c.imap.login.find("{ext}") != std::string::npos;
        // Worked numbers: with a login per extension, 10 extensions give max(10, 64) + 4 = 68 and
        // 100 extensions give 104; one shared login gives 1 + 4 = 5. The 4 is libcurl's own
        // default.
        backend->m_worker.keepConnections(
            long(loginPerExtension ? std::max<std::size_t>(c.imap.extensions.size(), 64) : 1) + 4);
        // The reader publishes what it fetches into m_mailboxes, which read() and quickTest() take
        // their snapshots from.
        backend->m_worker.addJob(std::make_unique<ImapReader>(
            imapPollSettings(c, backend->m_credentials.user, *imapPassword), c.imap.interval,
            backend->m_mailboxes));
    } else {
        // Without [Imap] Url there are no mailboxes and so no changes.
        backend->m_mailboxes.publish(MailboxSnapshot{true, false, {}});
    }
    // send() waits at most answerWithin for the write, and reports NotYetQueued when the disk has
    // not taken the message by then.
    QueueHandOff::Settings handOff;
    handOff.answerWithin = c.queue.answerWithin;
    handOff.flush = c.queue.flushBeforeAnswer;
    // A raw pointer is captured: the hand-off is a member of this backend and is stopped in
    // shutdown(), which the destructor calls.
    NetworkBackend* self = backend.get();
    backend->m_handOff = std::make_unique<QueueHandOff>(
        backend->m_queue, handOff,
        [self] {
            // Runs after each message is written; without a sender job there is nothing to wake.
            if (self->m_sender) {
                self->m_sender->messageQueued();
                self->m_worker.wake();
            }
        },
        heldWrites());
    // On either failure the backend is dropped here, and its destructor's shutdown() stops
    // whatever did start.
    if (!backend->m_worker.start() || !backend->m_handOff->start()) {
        debugLog(Errors, "initialisation: the mail threads cannot be started");
        result = NotInitialised;
        return nullptr;
    }
    result = Ok;
    return backend;
}

void NetworkBackend::shutdown()
{
    // The writer first: what it was handed goes into the queue, and its last
    // wake-up finds the worker still there.
    if (m_handOff)
        m_handOff->stop();
    // Stopping the worker aborts a transfer in progress at once instead of waiting for its
    // time-out.
    m_worker.stop();
    m_reader.clear();
}

std::int32_t NetworkBackend::quickTest()
{
    // One snapshot is taken and used for every test, so the checks see the same state.
    const MailboxSnapshot now = m_mailboxes.latest();
    // Any doubt is answered as a change (1): nothing fetched yet, a failed fetch, or a folder made
    // anew against the confirmed state. The caller then reads and meets the reason there.
    if (!now.fetched || now.failed || folderRecreated(m_reader.confirmed(), now.state))
        return 1;
    const bool changed = m_reader.changed(now.state);
    debugLog(Details, "quick test: %s", changed ? "changes" : "no changes");
    return changed ? 1 : 0;
}

ResultCode NetworkBackend::read(MailboxRecord** head, const ReadParams* params)
{
    m_reader.dropPending();
    MailboxSnapshot now = m_mailboxes.latest();
    if (!now.fetched || now.failed) {
        debugLog(Errors, "read: the mailboxes could not be fetched");
        return ReadFailed;
    }
    // Only a read of changes depends on the confirmed identifiers; a full read goes on even after
    // a folder was made anew.
    if (params->ReadMode == AVX_READ_CHANGES && folderRecreated(m_reader.confirmed(), now.state)) {
        // The identifiers of the old folder mean nothing in the new one.
        debugLog(Operations, "read of changes: a folder was made anew; a full read is due");
        return ReadFailed;
    }
    // The snapshot's state is moved into the reader; now is not used after this.
    m_reader.read(head, params->ReadMode, std::move(now.state));
    return Ok;
}

ResultCode NetworkBackend::confirm(MailboxRecord** head)
{
    return m_reader.confirm(head);
}

ResultCode NetworkBackend::send(const char* recipient, unsigned char addressType,
                                const char* subject, const char* text, unsigned char flag)
{
    // The caller's text is CP1250; from here on everything is UTF-8.
    const std::string to = cp1250ToUtf8(recipient);
    // The address type picks a template from [Addresses] by its single character; the recipient is
    // then put in for {recipient}.
    const auto pattern = m_config.addresses.find(static_cast<char>(addressType));
    if (pattern == m_config.addresses.end()) {
        debugLog(Errors,
                 "send: no address for type %c ([Addresses] %c=...); message for %s "
                 "refused",
                 addressType, addressType, to.c_str());
        return NoAddressTemplate;
    }
    // A line break would end the header and start another.
    if (to.find_first_of("\r\n") != std::string::npos) {
        debugLog(Errors, "send: the recipient holds a line break; refused");
        return BadArgument;
    }
    const std::string address = *expandTemplate(pattern->second, {{"recipient", to}});
    // Checked after expansion, since the template itself may produce something that is not one
    // plain address.
    if (!isPlainAddress(address)) {
        debugLog(Errors, "send: \"%s\" (type %c) is no mail address; refused", address.c_str(),
                 addressType);
        return BadArgument;
    }
    MailParts parts;
    parts.subject = cp1250ToUtf8(subject);
    if (parts.subject.find_first_of("\r\n") != std::string::npos) {
        debugLog(Errors, "send: the subject for %s holds a line break; refused", address.c_str());
        return BadArgument;
    }
    parts.from = m_from;
    parts.to = address;
    parts.body = cp1250ToUtf8(text);
    parts.date = std::time(nullptr);
    parts.trap = flag == AVX_FLAG_TRAP;
    parts.addressType = static_cast<char>(addressType);
    const std::string name = OutgoingQueue::newName();
    parts.messageId =
        name.substr(0, name.rfind('.')) + "@" + m_from.address.substr(m_from.address.find('@') + 1);

    // The message as the caller handed it over: a TRAP offered again after a late
    // answer is the same bytes (recipient and subject hold no zero byte, so the
    // zeros keep the fields apart). A status message is never offered again by
    // the agent, so a late one is not remembered.
    const std::string key = std::string(recipient) + '\0' + static_cast<char>(addressType) + '\0' +
                            subject + '\0' + text + '\0' + static_cast<char>(flag);
    const QueueHandOff::Outcome outcome = m_handOff->offer(
        key, flag == AVX_FLAG_TRAP, QueuedMessage{m_from.address, address, composeMail(parts)});
    switch (outcome.result) {
    case Ok:
        if (outcome.earlier)
            debugLog(Operations,
                     "mail for %s (%c) offered again: it is queued already as %s, and is "
                     "not queued twice",
                     address.c_str(), addressType, outcome.name.c_str());
        else
            debugLog(Operations, "mail %s for %s (%c) queued", outcome.name.c_str(),
                     address.c_str(), addressType);
        break;
    case NotYetQueued:
        debugLog(Errors,
                 "mail for %s (%c) not yet queued: the disk did not take it within %lld ms; "
                 "it is still being written, and is sent once it is",
                 address.c_str(), addressType,
                 static_cast<long long>(m_config.queue.answerWithin.count()));
        break;
    default:
        break; // the queue wrote the line
    }
    return outcome.result;
}

} // namespace agentvx
