/*
 * Keeps outgoing messages as files in a waiting folder, and moves those that cannot be sent to a
 * failed folder with a reason file beside them. Every file goes through writeDurably(), which
 * fills a hidden scratch file and renames it into place, so a listing sees either the whole file
 * or none of it. prepare() comes before add(). waiting() lists only finished .mail files in name
 * order, and newName() makes that order follow creation time.
 */
#include "outgoingqueue.h"

#include "debuglog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace agentvx {

namespace {

// waiting() lists only names with this ending; scratch files end in .tmp and reason files in
// .reason.
constexpr const char* kSuffix = ".mail";

// Calling fsync on the folder itself makes a rename or unlink in it last through a power cut.
// Returns false when the folder cannot be opened or flushed.
bool syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The error of create_directories is ignored; success is judged by whether a folder is there
// afterwards, so one that already exists counts.
bool makeFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

} // namespace

bool writeDurably(const fs::path& path, const std::string& bytes, std::string& error, bool flush)
{
    // The scratch file sits beside the target, so rename() stays within one file system and
    // replaces the target in one step. Its leading dot keeps waiting() from listing it: x.mail is
    // written through .x.mail.tmp.
    const fs::path scratch = path.parent_path() / ("." + path.filename().string() + ".tmp");
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "cannot create " + scratch.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // write() may take fewer bytes than asked; the loop goes on from where it stopped, retries on
    // EINTR and treats a write of zero bytes as failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    if (!ok)
        error = "cannot write " + scratch.string() + ": " + std::strerror(errno);
    if (ok && flush && ::fsync(fd) != 0) {
        ok = false;
        error = "cannot flush " + scratch.string() + ": " + std::strerror(errno);
    }
    // close() can report a delayed write error, so its result counts too, but it does not replace
    // an earlier error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + scratch.string() + ": " + std::strerror(errno);
    }
    if (ok && ::rename(scratch.c_str(), path.c_str()) != 0) {
        ok = false;
        error = "cannot rename " + scratch.string() + ": " + std::strerror(errno);
    }
    // The scratch file is removed on any failure, so a retry starts afresh.
    if (!ok) {
        ::unlink(scratch.c_str());
        return false;
    }
    if (flush && !syncFolder(path.parent_path())) {
        // The file is in place; only its survival of a power cut is in doubt.
        error =
            "cannot flush the folder " + path.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

OutgoingQueue::OutgoingQueue(const fs::path& dir)
    : m_waiting(dir / "mail-outgoing"), m_failed(dir / "mail-failed")
{
}

// Makes both folders and proves that the waiting one takes a new file.
ResultCode OutgoingQueue::prepare() const
{
    for (const fs::path& folder : {m_waiting, m_failed}) {
        if (!makeFolder(folder)) {
            debugLog(Errors, "the mail queue's folder %s cannot be made", folder.c_str());
            return QueueUnwritable;
        }
    }
    // Only a write tells whether the folder takes files (a privileged user, a
    // read-only mount).
    const fs::path probe = m_waiting / (".probe-" + newName());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        debugLog(Errors, "the mail queue %s cannot be written: %s", m_waiting.c_str(),
                 std::strerror(errno));
        return QueueUnwritable;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return Ok;
}

ResultCode OutgoingQueue::add(const QueuedMessage& message, std::string& name, bool flush) const
{
    name = newName();
    std::string error;
    if (!writeDurably(m_waiting / name, encodeQueueFile(message), error, flush)) {
        debugLog(Errors, "message for %s not queued: %s", message.to.c_str(), error.c_str());
        return DeliveryFailed;
    }
    return Ok;
}

void OutgoingQueue::flushWaiting() const
{
    // syncfs() flushes the whole file system that holds the folder, not only this folder; its
    // result is ignored.
    const int fd = ::open(m_waiting.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

std::optional<std::vector<std::string>> OutgoingQueue::waiting() const
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(m_waiting, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || !name.ends_with(kSuffix))
            continue;
        names.push_back(name);
    }
    if (ec) {
        debugLog(Errors, "cannot list the mail queue %s: %s", m_waiting.c_str(),
                 ec.message().c_str());
        return std::nullopt;
    }
    // The fields are zero-padded, so sorted order is creation order to the microsecond:
    // 000000000041.… comes before 000000000042.….
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> OutgoingQueue::read(const std::string& name) const
{
    std::ifstream in(m_waiting / name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() marks a read error; reaching the end of the file is not one.
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool OutgoingQueue::remove(const std::string& name) const
{
    if (::unlink((m_waiting / name).c_str()) != 0)
        return false;
    // The unlink has already happened, so a failed folder sync does not change the answer.
    syncFolder(m_waiting);
    return true;
}

bool OutgoingQueue::moveToFailed(const std::string& name, const std::string& reason) const
{
    std::string error;
    makeFolder(m_failed);
    // The reason is written first; if that fails it is only logged and the message is still moved.
    if (!writeDurably(m_failed / (name + ".reason"), reason + "\n", error))
        debugLog(Errors, "%s", error.c_str());
    // The message keeps its name in the failed folder, so its reason sits beside it as
    // name.reason.
    if (::rename((m_waiting / name).c_str(), (m_failed / name).c_str()) != 0)
        return false;
    syncFolder(m_failed);
    syncFolder(m_waiting);
    return true;
}

// Names are distinct within the process through the atomic counter, taken modulo 1000000 to stay
// at six digits, and across processes through the pid, which is not padded. For example, 42 s and
// 7 µs past the epoch, counter 3 and pid 1234 give 000000000042.000007.000003.1234.mail.
std::string OutgoingQueue::newName()
{
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    char name[96];
    std::snprintf(name, sizeof name, "%012lld.%06lld.%06u.%d%s",
                  static_cast<long long>(seconds.count()), static_cast<long long>(micros.count()),
                  ++counter % 1000000u, static_cast<int>(::getpid()), kSuffix);
    return name;
}

} // namespace agentvx
