/*
 * Session::initialise chooses a backend from the configuration path. readConfigFile reads the
 * start of the file and IniSections parses it. selectedBackend then picks either the mail store,
 * opened by openStore through MailStore::locate, or a NetworkBackend built from readMailConfig.
 * The backend lives in m_backend until shutdown or the next initialise. quickTest, read, confirm
 * and send check their arguments, refuse when no backend is set, and otherwise forward the call to
 * it. initialise converts its Windows-1250 texts to UTF-8 before they reach a backend.
 */
#include "session.h"

#include "cp1250.h"
#include "debuglog.h"
#include "mailstore.h"
#include "network/mailconfig.h"
#include "network/networkbackend.h"
#include "storebackend.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace agentvx {

namespace {

// A configuration file is small; a larger file is no configuration of ours
// (it may be any file inside a mail store) and only its start is looked at.
constexpr std::size_t kConfigReadLimit = 1024 * 1024;

enum class FileRead { Read, Missing, Unreadable };

// Missing covers a folder, a path that does not exist and a filesystem error; the error_code
// overload keeps is_regular_file from throwing. The buffer is filled up to kConfigReadLimit and
// then cut back to gcount, so a larger file yields only its first 1 MiB. A short file sets eof and
// fail but not bad, so it still counts as Read.
FileRead readConfigFile(const fs::path& path, std::string& text)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return FileRead::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return FileRead::Unreadable;
    text.assign(kConfigReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return in.bad() ? FileRead::Unreadable : FileRead::Read;
}

std::unique_ptr<Backend> openStore(const fs::path& path, const std::string& user,
                                   ResultCode& result)
{
    fs::path store;
    result = MailStore::locate(path, store);
    if (result != Ok)
        return nullptr;
    debugLog(Operations, "initialised on the mail store %s as %s", store.c_str(),
             user.empty() ? "(no user)" : user.c_str());
    return std::make_unique<StoreBackend>(store, user);
}

} // namespace

ResultCode Session::initialise(const char* configPath, const char* user, const char* workDir,
                               const char* password)
{
    // Runs first so that a repeated initialise drops the old backend even when this call then
    // fails. Its NotInitialised answer, when no backend was set, is ignored.
    shutdown();
    if (!configPath || !user || !workDir || !password) {
        debugLog(Errors, "initialisation: missing argument");
        return BadArgument;
    }
    const fs::path path = cp1250ToUtf8(configPath);
    const std::string userName = cp1250ToUtf8(user);

    std::string text;
    const FileRead read = readConfigFile(path, text);
    if (read == FileRead::Unreadable) {
        debugLog(Errors, "initialisation: cannot read the configuration file %s", path.c_str());
        return ConfigInvalid;
    }
    const IniSections ini = IniSections::parse(text);
    // When the file is missing, the text stays empty and the store is chosen without asking
    // selectedBackend. When the file was read, selectedBackend decides from its sections.
    const auto backend = read == FileRead::Read ? selectedBackend(ini) : BackendType::Store;
    ResultCode result = Ok;
    if (backend == BackendType::Store) {
        // MailStore::locate decides the result. When it fails, openStore returns null, m_backend
        // stays empty and locate's code is returned unchanged.
        m_backend = openStore(path, userName, result);
        return result;
    }

    std::vector<std::string> errors;
    MailConfig config = readMailConfig(ini, errors);
    for (const std::string& error : errors)
        debugLog(Errors, "%s: %s", path.c_str(), error.c_str());
    // Every error is logged before the call fails, so one attempt shows every mistake in the file.
    if (!errors.empty())
        return ConfigInvalid;
    // create reports through result and may leave m_backend null on failure, which the success log
    // below checks.
    m_backend = NetworkBackend::create(
        std::move(config), Credentials{userName, cp1250ToUtf8(password), cp1250ToUtf8(workDir)},
        result);
    if (m_backend)
        debugLog(Operations, "initialised on the mail servers of %s", path.c_str());
    return result;
}

ResultCode Session::shutdown()
{
    if (!m_backend)
        return NotInitialised;
    m_backend->shutdown();
    m_backend.reset();
    debugLog(Operations, "shut down");
    return Ok;
}

std::int32_t Session::quickTest()
{
    if (!m_backend) {
        debugLog(Errors, "quick test: not initialised");
        return 1;
    }
    return m_backend->quickTest();
}

ResultCode Session::read(MailboxRecord** head, const ReadParams* params)
{
    // The arguments are checked before the backend, so a bad argument gets BadArgument even before
    // initialisation.
    if (const ResultCode r = checkRead(head, params); r != Ok)
        return r;
    if (!m_backend) {
        debugLog(Errors, "read: not initialised");
        return NotInitialised;
    }
    return m_backend->read(head, params);
}

ResultCode Session::confirm(MailboxRecord** head)
{
    // With no backend, nothing can await confirmation. A null list is still told apart as
    // BadArgument.
    if (!m_backend) {
        if (!head) {
            debugLog(Errors, "confirmation: no list");
            return BadArgument;
        }
        debugLog(Errors, "confirmation: no read awaits confirmation");
        return NothingToConfirm;
    }
    return m_backend->confirm(head);
}

ResultCode Session::send(const char* recipient, unsigned char addressType, const char* subject,
                         const char* text, unsigned char flag)
{
    if (!recipient || !subject || !text) {
        debugLog(Errors, "send: missing argument");
        return BadArgument;
    }
    // Only the two flags from the ABI header are accepted. The flag is checked before the
    // recipient. Either an address type of 0 or an empty recipient counts as no recipient.
    if (flag != AVX_FLAG_STATUS && flag != AVX_FLAG_TRAP) {
        debugLog(Errors, "send: unknown flag 0x%02X", flag);
        return BadArgument;
    }
    if (addressType == 0 || *recipient == '\0') {
        debugLog(Errors, "send: no recipient");
        return BadArgument;
    }
    if (!m_backend) {
        debugLog(Errors, "send: not initialised");
        return NotInitialised;
    }
    return m_backend->send(recipient, addressType, subject, text, flag);
}

} // namespace agentvx
