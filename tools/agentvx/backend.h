// What the entry points ask of a mail backend once initialisation chose one:
// the store on disk, or the network backend (SMTP out, IMAP in). Every call
// comes from the caller's thread under the entry points' lock and must return
// at once; a backend that talks to servers does so on a thread of its own.
#pragma once

#include "mail/agentvxabi.h"
#include "resultcode.h"

#include <cstdint>

namespace agentvx {

class Backend
{
public:
    virtual ~Backend() = default;

    // Stops what the backend runs and forgets the records it handed out.
    virtual void shutdown() = 0;

    virtual std::int32_t quickTest() = 0;
    virtual ResultCode read(MailboxRecord** head, const ReadParams* params) = 0;
    virtual ResultCode confirm(MailboxRecord** head) = 0;

    // The arguments are checked by the caller: not null, a known flag, a
    // recipient and an address type. Texts are Windows-1250.
    virtual ResultCode send(const char* recipient, unsigned char addressType, const char* subject,
                            const char* text, unsigned char flag) = 0;
};

} // namespace agentvx
