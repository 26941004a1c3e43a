// Folder names on the IMAP server: the modified UTF-7 in which IMAP names them
// (RFC 3501, section 5.1.3), and the extensions that a folder template
// ({ext}, {user}) finds among the folders the server lists. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentvx {

// UTF-8 to modified UTF-7; bytes that are no UTF-8 become U+FFFD.
std::string toModifiedUtf7(std::string_view utf8);
// Modified UTF-7 to UTF-8; nothing for a malformed name.
std::optional<std::string> fromModifiedUtf7(std::string_view name);

// Finding the extensions by the folder template, for a template with one
// {ext} and a login without it: the LIST pattern (modified UTF-7, {ext} as
// "%", which matches within one level of the hierarchy), and the extension a
// listed folder stands for, when it matches the template.
std::string listPatternOf(std::string_view folderTemplate, std::string_view user);
std::optional<std::string> extensionOfFolder(std::string_view folderTemplate, std::string_view user,
                                             std::string_view listedName);

} // namespace agentvx
