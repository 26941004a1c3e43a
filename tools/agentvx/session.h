// The library's state between calls: the backend that initialisation chose
// from the configuration path, until the shutdown.
//
// The path selects the backend: a folder is a mail store; a file is read as
// the library's configuration file, which names the backend ([Backend] Type,
// or network for a file with an [Smtp] or [Imap] section). Any other file
// keeps selecting the store that holds it, as files inside a store always did.
#pragma once

#include "backend.h"
#include "mail/agentvxabi.h"
#include "resultcode.h"

#include <memory>

namespace agentvx {

class Session
{
public:
    // The texts are Windows-1250.
    ResultCode initialise(const char* configPath, const char* user, const char* workDir,
                          const char* password);
    ResultCode shutdown();

    // 1 when a read of changes would report a message, 0 when not. A backend
    // that cannot tell (or none at all) also answers 1, so that the read that
    // follows reports the failure.
    std::int32_t quickTest();

    ResultCode read(MailboxRecord** head, const ReadParams* params);
    ResultCode confirm(MailboxRecord** head);

    ResultCode send(const char* recipient, unsigned char addressType, const char* subject,
                    const char* text, unsigned char flag);

private:
    std::unique_ptr<Backend> m_backend;
};

} // namespace agentvx
