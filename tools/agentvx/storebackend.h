// The store backend: mailboxes and outgoing messages in a mail store on disk
// (see mailstore.h). Every call works on the store at once.
#pragma once

#include "backend.h"
#include "changereader.h"
#include "mailstore.h"

#include <string>

namespace agentvx {

class StoreBackend : public Backend
{
public:
    // user (UTF-8) becomes the sender of delivered messages.
    StoreBackend(std::filesystem::path store, std::string user);

    void shutdown() override;
    std::int32_t quickTest() override;
    ResultCode read(MailboxRecord** head, const ReadParams* params) override;
    ResultCode confirm(MailboxRecord** head) override;
    ResultCode send(const char* recipient, unsigned char addressType, const char* subject,
                    const char* text, unsigned char flag) override;

private:
    MailStore m_store;
    std::string m_user;
    ChangeReader m_reader;
};

} // namespace agentvx
