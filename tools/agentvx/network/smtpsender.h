// Sends the outgoing queue by SMTP submission, oldest message first, on the
// mail worker's thread. One easy handle, whose options stay between messages;
// the connection stays open in the worker's multi handle for the next one.
//
// What a try's end means for the message:
// - the server took it (the transaction ended with 250): removed from the
//   queue. A crash between the server's answer and the removal sends it again
//   at the next start: twice at worst, never not at all;
// - the server refused it for good (a 5xx answer to MAIL, RCPT or DATA):
//   moved to the failed folder with the answer;
// - anything else (no connection, a time-out, TLS or the certificate,
//   authentication, a 4xx answer): it stays first in the queue, and the next
//   try waits as the back-off says.
#pragma once

#include "mailconfig.h"
#include "mailworker.h"
#include "outgoingqueue.h"
#include "retrybackoff.h"
#include "workerjob.h"

#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <string>

namespace agentvx {

struct SmtpLogin
{
    std::string user; // empty: no authentication
    std::string password;
};

// The end of one SMTP transaction.
struct SmtpOutcome
{
    enum class Kind { Sent, Refused, Failed };
    Kind kind = Kind::Failed;
    // What went wrong, for the log and the failed folder: libcurl's error text
    // and the server's last answer; never a password.
    std::string reason;
};

// Configures easy for the server of settings (URL, TLS, CA file, login,
// time-outs). Shared with the setup check.
void configureSmtp(CURL* easy, const SmtpSettings& settings, const SmtpLogin& login);

// Sends one message on easy (configured by configureSmtp) through perform,
// which runs the transfer: the worker's, or curl_easy_perform for the setup
// check.
SmtpOutcome sendMessage(CURL* easy, const QueuedMessage& message,
                        const std::function<CURLcode(CURL*)>& perform);

class SmtpSender : public WorkerJob
{
public:
    SmtpSender(const SmtpSettings& settings, SmtpLogin login, const OutgoingQueue& queue,
               const QueueSettings& retry);
    ~SmtpSender() override;

    // A message was added to the queue. Any thread; wake the worker after it.
    void messageQueued() { m_queued = true; }

    Clock::time_point due() const override;
    void run(MailWorker& worker) override;

private:
    SmtpSettings m_settings;
    SmtpLogin m_login;
    const OutgoingQueue& m_queue;
    RetryBackoff m_backoff;
    bool m_flushBeforeAnswer = true;
    CURL* m_easy = nullptr;
    bool m_prepared = false;
    // Something may wait in the queue: set by messageQueued, at the start, and
    // after a failed try.
    std::atomic<bool> m_queued{true};
    Clock::time_point m_nextTry{};
};

} // namespace agentvx
