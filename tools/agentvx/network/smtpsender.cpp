/*
 * Sends the outgoing queue by SMTP through libcurl. configureSmtp sets the fixed options on an
 * easy handle once. sendMessage sets the envelope and upload of one message, runs the transfer,
 * and classifies its end from libcurl's result and the dialogue seen by the debug callback.
 * SmtpSender::run walks the queue oldest first and, by that class, removes the message, moves it
 * to the failed folder, or stops with a back-off wait. m_queued and m_nextTry decide through due()
 * when the worker runs the sender again.
 */
#include "smtpsender.h"

#include "debuglog.h"
#include "mailtext.h"

#include <array>

namespace agentvx {

namespace {

// The longest server answer kept for the log and the failed folder.
constexpr std::size_t kAnswerLimit = 300;

// What the transfer's dialogue showed: the last command's verb and the
// server's last answer. Only the verbs below are kept; any other line sent is
// a step of authentication, which carries credentials and is never kept.
struct Dialogue
{
    // The verb of the last command sent, or "AUTH" for any line outside the known verbs.
    std::string command;
    std::string answer;
    // After a failed command libcurl ends the connection with QUIT; its "221"
    // is not the answer that decided the message.
    bool quitting = false;
};

// E.g. "250 OK\r\n" becomes "250 OK".
std::string_view withoutLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// libcurl debug callback. HEADER_OUT is a line the client sent and HEADER_IN a server answer.
// Other kinds are ignored, and it always returns 0.
int watchDialogue(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* dialogue = static_cast<Dialogue*>(user);
    const std::string_view text = withoutLineEnd(std::string_view(data, size));
    if (type == CURLINFO_HEADER_OUT) {
        static constexpr std::array<std::string_view, 10> verbs{
            "EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"};
        const std::string_view word = text.substr(0, text.find(' '));
        // QUIT is noted but not recorded as the command, so the verb whose answer failed stays for
        // the refusal test in sendMessage.
        if (word == "QUIT") {
            dialogue->quitting = true;
            return 0;
        }
        // Starting from "AUTH" keeps any unknown line out of the record, since only an exact match
        // of a listed verb replaces it.
        dialogue->command = "AUTH";
        for (const std::string_view verb : verbs)
            if (word == verb)
                dialogue->command = std::string(verb);
    } else if (type == CURLINFO_HEADER_IN && !dialogue->quitting) {
        // A multi-line answer can arrive in one piece. Only its last line is kept, which carries
        // the final code, cut to kAnswerLimit bytes and passed through withoutControls.
        const std::size_t lastLine = text.rfind('\n');
        const std::string_view line =
            lastLine == std::string_view::npos ? text : text.substr(lastLine + 1);
        dialogue->answer = withoutControls(line.substr(0, kAnswerLimit));
    }
    return 0;
}

struct Upload
{
    const std::string* text = nullptr;
    std::size_t offset = 0;
};

// libcurl read callback. It copies as much of the remaining text as fits, and returns 0 at the
// end, which ends the upload. E.g. 10000 bytes with room 4096 go as 4096, 4096, 1808, then 0.
size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t take = std::min(room, upload->text->size() - upload->offset);
    std::copy_n(upload->text->data() + upload->offset, take, buffer);
    upload->offset += take;
    return take;
}

// The commands whose 5xx answer refuses this message itself, as opposed to the session or the
// login.
bool isTransactionCommand(const std::string& command)
{
    return command == "MAIL" || command == "RCPT" || command == "DATA";
}

} // namespace

void configureSmtp(CURL* easy, const SmtpSettings& settings, const SmtpLogin& login)
{
    curl_easy_setopt(easy, CURLOPT_URL, settings.url.c_str());
    // Required means CURLUSESSL_ALL, so the transfer fails when TLS cannot be set up. Any other
    // mode asks for no TLS.
    curl_easy_setopt(easy, CURLOPT_USE_SSL,
                     settings.tls == TlsMode::Required ? long(CURLUSESSL_ALL)
                                                       : long(CURLUSESSL_NONE));
    if (!settings.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
    // Authentication is set only when both user and password are given. Either one empty means no
    // login.
    if (!login.user.empty() && !login.password.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, login.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, login.password.c_str());
    }
    // One timeout feeds three limits. E.g. 30 s gives 30 s to connect, 30 s for each answer and
    // 120 s for the whole transfer.
    const long seconds = static_cast<long>(settings.timeout.count());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
    // Each answer of the server, the greeting included.
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    // The whole transaction: a server that answers, but ever so slowly, ends too.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, seconds * 4);
    // In upload mode libcurl sends the message body from the read callback set in sendMessage.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
}

SmtpOutcome sendMessage(CURL* easy, const QueuedMessage& message,
                        const std::function<CURLcode(CURL*)>& perform)
{
    Dialogue dialogue;
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &watchDialogue);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &dialogue);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);

    // Each plain address is wrapped in angle brackets as the SMTP path.
    const std::string from = "<" + message.from + ">";
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients);
    Upload upload{&message.text, 0};
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.text.size()));

    const CURLcode result = perform(easy);

    // The recipient list, error buffer and debug data live on this stack frame. They are unset on
    // the handle before they go out of scope, because the handle is reused for the next message.
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_slist_free_all(recipients);

    SmtpOutcome outcome;
    if (result == CURLE_OK) {
        outcome.kind = SmtpOutcome::Kind::Sent;
        return outcome;
    }
    // Prefers libcurl's detailed error text over the generic text for the code, and adds the
    // server's last answer, e.g. "...; server: 550 no such user".
    outcome.reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    if (!dialogue.answer.empty())
        outcome.reason += "; server: " + dialogue.answer;
    // Refused only for a 5xx answer to MAIL, RCPT or DATA. E.g. 550 after RCPT is Refused. 535
    // after an AUTH step is Failed, because the command is AUTH. 451 after RCPT is Failed, because
    // it is not 5xx.
    const bool permanent = dialogue.answer.size() >= 3 && dialogue.answer[0] == '5' &&
                           isTransactionCommand(dialogue.command) && result != CURLE_LOGIN_DENIED;
    outcome.kind = permanent ? SmtpOutcome::Kind::Refused : SmtpOutcome::Kind::Failed;
    return outcome;
}

SmtpSender::SmtpSender(const SmtpSettings& settings, SmtpLogin login, const OutgoingQueue& queue,
                       const QueueSettings& retry)
    : m_settings(settings), m_login(std::move(login)), m_queue(queue),
      m_backoff(retry.retry, retry.retryMax), m_flushBeforeAnswer(retry.flushBeforeAnswer)
{
}

SmtpSender::~SmtpSender()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
}

WorkerJob::Clock::time_point SmtpSender::due() const
{
    // With nothing marked, the sender waits until messageQueued and a wake of the worker.
    return m_queued ? m_nextTry : Clock::time_point::max();
}

void SmtpSender::run(MailWorker& worker)
{
    // The easy handle is made on the first run and kept. If it cannot be made, that counts as a
    // failed try with a back-off; m_queued is still true then, so due() returns m_nextTry.
    if (!m_easy) {
        m_easy = curl_easy_init();
        if (!m_easy) {
            m_nextTry = Clock::now() + m_backoff.failed();
            return;
        }
        worker.prepare(m_easy);
        configureSmtp(m_easy, m_settings, m_login);
    }
    // Cleared before the queue is listed, so that a message queued from now on
    // is seen by this run or marks the next.
    m_queued = false;
    // Messages the entry point left to the page cache reach the disk before they are sent.
    if (!m_flushBeforeAnswer)
        m_queue.flushWaiting();
    const auto names = m_queue.waiting();
    // The listing failed: the queue stays marked, and the next look waits as the back-off says.
    if (!names) {
        m_queued = true;
        m_nextTry = Clock::now() + m_backoff.failed();
        return;
    }
    for (const std::string& name : *names) {
        // Checked between messages, so a shutdown does not start another transfer.
        if (worker.stopping())
            return;
        const auto bytes = m_queue.read(name);
        if (!bytes)
            continue; // gone meanwhile, or unreadable: the listing shows it again
        const auto message = decodeQueueFile(*bytes);
        // A file that cannot be decoded is moved aside, so it is not read again on every pass.
        if (!message) {
            m_queue.moveToFailed(name, "not a message of this library's queue");
            debugLog(Errors, "mail %s: not a message of the queue; moved to %s", name.c_str(),
                     m_queue.failedFolder().c_str());
            continue;
        }
        const SmtpOutcome outcome =
            sendMessage(m_easy, *message, [&worker](CURL* e) { return worker.perform(e); });
        // A transfer cut short by the shutdown is not judged. The file stays where it is and the
        // queue stays marked.
        if (worker.stopping() && outcome.kind != SmtpOutcome::Kind::Sent) {
            debugLog(Operations, "mail %s for %s: sending stopped by the shutdown; it waits",
                     name.c_str(), message->to.c_str());
            m_queued = true;
            return;
        }
        switch (outcome.kind) {
        case SmtpOutcome::Kind::Sent:
            // Any server answer, even a refusal, ends the back-off.
            m_backoff.succeeded();
            if (m_queue.remove(name))
                debugLog(Operations, "mail %s for %s sent", name.c_str(), message->to.c_str());
            else
                debugLog(Errors,
                         "mail %s for %s sent, but it cannot be removed from the queue "
                         "and will be sent again",
                         name.c_str(), message->to.c_str());
            break;
        case SmtpOutcome::Kind::Refused:
            m_backoff.succeeded();
            m_queue.moveToFailed(name, outcome.reason);
            debugLog(Errors, "mail %s for %s refused by the server: %s; moved to %s", name.c_str(),
                     message->to.c_str(), outcome.reason.c_str(), m_queue.failedFolder().c_str());
            break;
        case SmtpOutcome::Kind::Failed: {
            // The pass ends here. This message stays first, and the rest wait behind it until
            // m_nextTry.
            const auto wait = m_backoff.failed();
            m_nextTry = Clock::now() + wait;
            m_queued = true;
            debugLog(Errors, "mail %s for %s not sent: %s; next try in %lld s", name.c_str(),
                     message->to.c_str(), outcome.reason.c_str(),
                     static_cast<long long>(wait.count()));
            return;
        }
        }
    }
}

} // namespace agentvx
