/*
 * Maps the Backend calls onto a mail store on disk. m_store scans and delivers, while m_reader
 * compares scans and holds the read that awaits confirmation. quickTest and read each take a fresh
 * scan. send composes a message file and writes it either to a local mailbox or to the outbox of
 * its address type.
 */
#include "storebackend.h"

#include "cp1250.h"
#include "debuglog.h"
#include "messagefile.h"

#include <ctime>

namespace agentvx {

namespace {
// Address type 'L' delivers straight into a local mailbox; every other type is written to the
// outbox for that type.
constexpr unsigned char kLocalAddress = 'L';
}

StoreBackend::StoreBackend(std::filesystem::path store, std::string user)
    : m_store(std::move(store)), m_user(std::move(user))
{
}

void StoreBackend::shutdown()
{
    m_reader.clear();
}

std::int32_t StoreBackend::quickTest()
{
    StoreState now;
    // A failed scan answers 1, so the read that follows reports the failure.
    if (m_store.scan(now) != Ok)
        return 1;
    const bool changed = m_reader.changed(now);
    debugLog(Details, "quick test: %s", changed ? "changes" : "no changes");
    return changed ? 1 : 0;
}

ResultCode StoreBackend::read(MailboxRecord** head, const ReadParams* params)
{
    // Any earlier unconfirmed read is dropped before the scan, so after a failed scan nothing
    // awaits confirmation.
    m_reader.dropPending();
    StoreState now;
    if (const ResultCode r = m_store.scan(now); r != Ok)
        return r;
    m_reader.read(head, params->ReadMode, std::move(now));
    return Ok;
}

ResultCode StoreBackend::confirm(MailboxRecord** head)
{
    return m_reader.confirm(head);
}

ResultCode StoreBackend::send(const char* recipient, unsigned char addressType, const char* subject,
                              const char* text, unsigned char flag)
{
    OutgoingMessage message;
    // With no user, the fixed name "agentvx" becomes the sender.
    message.from = m_user.empty() ? std::string("agentvx") : m_user;
    message.to = cp1250ToUtf8(recipient);
    message.subject = cp1250ToUtf8(subject);
    message.body = cp1250ToUtf8(text);
    // The same unique name serves as the message id and as the name handed to delivery.
    message.messageId = MailStore::uniqueName();
    message.kind = kDefaultKind;
    message.addressType = static_cast<char>(addressType);
    message.flag = flag;
    message.date = std::time(nullptr);
    const std::string content = composeMessage(message);

    const ResultCode r =
        addressType == kLocalAddress
            ? m_store.deliverLocal(message.to, message.messageId, content)
            : m_store.deliverToOutbox(static_cast<char>(addressType), message.messageId, content);
    if (r == Ok)
        debugLog(Operations, "message \"%s\" for %s (%c) delivered", message.subject.c_str(),
                 message.to.c_str(), addressType);
    else
        debugLog(Errors, "message for %s (%c) not delivered", message.to.c_str(), addressType);
    return r;
}

} // namespace agentvx
