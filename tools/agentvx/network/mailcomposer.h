// The text of an outgoing message as SMTP carries it (RFC 5322 with MIME):
// CRLF line ends, header lines of at most 78 characters, non-ASCII header
// text as RFC 2047 encoded words, the body in UTF-8 and quoted-printable, so
// that no line is too long for any server and the bytes arrive as they were.
// Pure: no clock, no I/O.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace agentvx {

// "Name <local@domain>" or "local@domain".
struct MailAddress
{
    std::string name;    // UTF-8; may be empty
    std::string address; // local@domain, printable ASCII
};

// An address as SMTP takes it in MAIL FROM and RCPT TO: printable ASCII without
// blanks, quotes, brackets, commas or semicolons, one "@" with text on both sides.
bool isPlainAddress(std::string_view text);

// Nothing for a text that is neither form, has a control character, or whose
// address is not plain.
std::optional<MailAddress> parseMailAddress(std::string_view text);

struct MailParts
{
    MailAddress from;
    std::string to;      // plain address
    std::string subject; // UTF-8, no line breaks
    std::string body;    // UTF-8; LF, CR or CRLF line ends
    std::time_t date = 0;
    std::string messageId; // without brackets: unique@domain
    // What the message is: a TRAP of the exchange or a status message of the agent.
    bool trap = false;
    char addressType = 0;
};

std::string composeMail(const MailParts& parts);

// A header line "Name: value" folded as needed; value encoded as RFC 2047 words
// ("=?UTF-8?B?...?=", each at most 75 characters, whole characters only) when
// it is not plain ASCII or would not fit on one line. Ends with CRLF.
std::string headerLine(std::string_view name, std::string_view value);

// The body as quoted-printable lines of at most 76 characters, CRLF line ends,
// ending with CRLF.
std::string quotedPrintable(std::string_view text);

} // namespace agentvx
