// The form of one entry of the outgoing queue on disk: the line
// "sarvik-mail 1", the envelope's sender and recipient on a line each, a blank
// line, then the message exactly as it is sent. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agentvx {

struct QueuedMessage
{
    std::string from; // envelope sender, plain address
    std::string to;   // envelope recipient, plain address
    std::string text; // the whole message, CRLF line ends
    bool operator==(const QueuedMessage&) const = default;
};

std::string encodeQueueFile(const QueuedMessage& message);

// Nothing when bytes are not an entry of this form (a file cut short, another
// file put into the folder): such a file is never sent.
std::optional<QueuedMessage> decodeQueueFile(std::string_view bytes);

} // namespace agentvx
