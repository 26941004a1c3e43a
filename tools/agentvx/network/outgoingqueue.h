// The outgoing queue on disk: one file per message in <dir>/mail-outgoing,
// named so that names sort oldest first; messages the server refused for good
// in <dir>/mail-failed, each with a ".reason" file holding the server's answer.
// A message is in the queue only once its file is whole on the disk: it is
// written under a name starting with ".", flushed, renamed into place, and the
// folder flushed. Files whose names start with "." are never sent.
//
// The caller's thread adds messages; the worker thread lists, reads, removes
// and moves them. A rename is atomic, so neither sees half a message.
#pragma once

#include "queuefile.h"
#include "resultcode.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace agentvx {

class OutgoingQueue
{
public:
    explicit OutgoingQueue(const std::filesystem::path& dir);

    const std::filesystem::path& waitingFolder() const { return m_waiting; }
    const std::filesystem::path& failedFolder() const { return m_failed; }

    // Makes both folders where missing and checks with a write that the
    // queue takes files. QueueUnwritable, with a line on standard error, when not.
    ResultCode prepare() const;

    // Puts a message into the queue under a new name (returned in name).
    // DeliveryFailed when it is not whole on the disk (a full disk, say). With
    // flush off the file is complete and in place but not yet flushed to the
    // disk: flushWaiting() does that later.
    ResultCode add(const QueuedMessage& message, std::string& name, bool flush = true) const;

    // Flushes what the queue's file system holds to the disk (messages added
    // without flush among it).
    void flushWaiting() const;

    // The names of the messages waiting, oldest first. Nothing with a line on
    // standard error when the folder cannot be listed.
    std::optional<std::vector<std::string>> waiting() const;

    // The file's bytes; nothing when it cannot be read.
    std::optional<std::string> read(const std::string& name) const;

    // Removes a sent message (and flushes the folder, so that it does not
    // come back after a power cut). False when it cannot be removed.
    bool remove(const std::string& name) const;

    // Moves a message into the failed folder with the reason beside it.
    bool moveToFailed(const std::string& name, const std::string& reason) const;

    // A new name: seconds and microseconds (fixed width, so that names sort
    // by time), a counter of this process, the process id.
    static std::string newName();

private:
    std::filesystem::path m_waiting;
    std::filesystem::path m_failed;
};

// Writes bytes to path whole: into a temporary file beside it (a name
// starting with "."), flushed, renamed, and the folder flushed. False with
// the reason in error when any step fails; nothing is left behind then.
bool writeDurably(const std::filesystem::path& path, const std::string& bytes, std::string& error,
                  bool flush = true);

} // namespace agentvx
