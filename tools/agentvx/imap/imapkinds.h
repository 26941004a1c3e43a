// The kind of a message in an IMAP mailbox (the character the exchange's
// counters are grouped by), from the rules of [Kinds] (mailconfig.h): a header
// with its value, or a MIME part type anywhere in the message's structure.
// Pure.
#pragma once

#include "network/mailconfig.h"

#include <string>
#include <string_view>
#include <vector>

namespace agentvx {

// The first kind whose header rule matches, else the first kind whose part
// rule matches (a header is what the sender said explicitly, so it wins over
// what the parts suggest), else the ordinary kind M.
char classifyMessage(const std::vector<KindRules>& kinds, std::string_view headers,
                     const std::vector<std::string>& partTypes);

// The header names the rules look at, for the fetch of the header fields.
std::vector<std::string> kindHeaderNames(const std::vector<KindRules>& kinds);
// Whether any rule looks at part types (the fetch then asks for BODYSTRUCTURE).
bool kindsNeedStructure(const std::vector<KindRules>& kinds);

} // namespace agentvx
