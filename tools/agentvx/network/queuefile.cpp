/*
 * Turns a QueuedMessage into the queue file's bytes and back: the magic line, a "from " line, a
 * "to " line, a blank line, then the message text unchanged. Decoding checks these parts in that
 * order and gives nothing at the first mismatch, so a truncated or foreign file never yields a
 * message.
 */
#include "queuefile.h"

#include "mailcomposer.h"

namespace agentvx {

namespace {
constexpr std::string_view kMagic = "sarvik-mail 1\n";
constexpr std::string_view kFrom = "from ";
constexpr std::string_view kTo = "to ";
} // namespace

std::string encodeQueueFile(const QueuedMessage& m)
{
    std::string out(kMagic);
    out += std::string(kFrom) + m.from + "\n";
    out += std::string(kTo) + m.to + "\n";
    out += "\n";
    out += m.text;
    return out;
}

std::optional<QueuedMessage> decodeQueueFile(std::string_view bytes)
{
    if (bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    bytes.remove_prefix(kMagic.size());
    // Takes one line that must start with key and returns the rest of it without the newline,
    // consuming the line; e.g. "to a@b\nX" gives "a@b" and leaves "X". Gives nothing when no
    // newline is left or the key differs.
    auto line = [&bytes](std::string_view key) -> std::optional<std::string> {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos || bytes.substr(0, key.size()) != key)
            return std::nullopt;
        std::string value(bytes.substr(key.size(), end - key.size()));
        bytes.remove_prefix(end + 1);
        return value;
    };
    QueuedMessage m;
    const auto from = line(kFrom);
    const auto to = line(kTo);
    if (!from || !to || !isPlainAddress(*from) || !isPlainAddress(*to))
        return std::nullopt;
    // The blank line between envelope and text.
    if (bytes.empty() || bytes.front() != '\n')
        return std::nullopt;
    bytes.remove_prefix(1);
    // A message ends with a line end: a file without one was cut short.
    if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n")
        return std::nullopt;
    m.from = *from;
    m.to = *to;
    m.text = std::string(bytes);
    return m;
}

} // namespace agentvx
