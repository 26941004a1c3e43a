#pragma once

// Small text rules that the store's message files, the network backend's messages and its
// configuration reader share.

#include <ctime>
#include <string>
#include <string_view>

namespace agentvx {

// Without blanks and tabs at either end.
std::string_view trimmed(std::string_view text);

// A control character (below 0x20, or DEL): one that would break a header line or a
// protocol command.
bool isControl(char c);
bool hasControl(std::string_view text);
// The text with each control character made a space, for a header value or a log line.
std::string withoutControls(std::string_view text);

// RFC 5322 date in UTC, independent of the locale: "Sun, 13 Dec 2026 11:37:36 +0000".
std::string mailDate(std::time_t when);

} // namespace agentvx
