// The network backend: outgoing messages are written to a queue on disk and
// sent by SMTP from the mail worker's thread; mailbox reads are answered from
// what that thread last fetched by IMAP. No entry point waits for a server.
#pragma once

#include "backend.h"
#include "changereader.h"
#include "mailcomposer.h"
#include "mailconfig.h"
#include "mailworker.h"
#include "outgoingqueue.h"
#include "queuehandoff.h"
#include "sharedmailboxes.h"
#include "smtpsender.h"

#include <memory>
#include <string>

namespace agentvx {

// What initialisation hands over, in UTF-8.
struct Credentials
{
    std::string user;
    std::string password;
    std::string workDir;
};

// The password of a server: the first line of passwordFile when one is named
// (it must not be readable by every user), else the one handed over. Nothing,
// with the reason in error, when the file cannot be used.
std::optional<std::string> serverPassword(const std::string& passwordFile,
                                          const std::string& handedOver, std::string& error);

// The sender: [Smtp] From, or the user handed over when that is an address.
std::optional<MailAddress> senderAddress(const MailConfig& config, const std::string& user);

class NetworkBackend : public Backend
{
public:
    // Checks what the configuration needs on this machine (the queue folder,
    // the password files), starts the worker, and hands back the backend;
    // null with the reason in result when it cannot run.
    static std::unique_ptr<NetworkBackend> create(MailConfig config, Credentials credentials,
                                                  ResultCode& result);
    ~NetworkBackend() override;

    void shutdown() override;
    std::int32_t quickTest() override;
    ResultCode read(MailboxRecord** head, const ReadParams* params) override;
    ResultCode confirm(MailboxRecord** head) override;
    ResultCode send(const char* recipient, unsigned char addressType, const char* subject,
                    const char* text, unsigned char flag) override;

private:
    NetworkBackend(MailConfig config, Credentials credentials, const std::string& queueDir);

    MailConfig m_config;
    Credentials m_credentials;
    MailAddress m_from;
    OutgoingQueue m_queue;
    SmtpSender* m_sender = nullptr; // owned by the worker; null without [Smtp] Url
    SharedMailboxes m_mailboxes;
    ChangeReader m_reader;
    // After the state their jobs use, so that they stop before it goes away: the
    // worker, then the queue's writer, which wakes the worker after each write.
    MailWorker m_worker;
    std::unique_ptr<QueueHandOff> m_handOff;
};

} // namespace agentvx
