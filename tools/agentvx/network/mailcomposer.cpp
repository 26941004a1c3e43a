#include "mailcomposer.h"

#include "mailtext.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace agentvx {

namespace {

constexpr std::size_t kLineLimit = 78;   // header lines (RFC 5322 recommends 78)
constexpr std::size_t kWordLimit = 75;   // an encoded word (RFC 2047)
constexpr std::size_t kQpLineLimit = 76; // quoted-printable lines (RFC 2045)

bool isPrintableAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::string base64(std::string_view bytes)
{
    static const char* const table =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The length of the UTF-8 character that starts with byte b (1 for a byte that
// starts none, so that malformed text still moves on).
std::size_t characterLength(unsigned char b)
{
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    if (b >= 0xE0)
        return b <= 0xEF ? 3 : 1;
    if (b >= 0xC2)
        return 2;
    return 1;
}

// Encoded words for text, never splitting a character: the first at most
// firstLimit characters (what is left of its line), the others kWordLimit.
std::vector<std::string> encodedWords(std::string_view text, std::size_t firstLimit = kWordLimit)
{
    static const std::string prefix = "=?UTF-8?B?";
    static const std::string suffix = "?=";
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t limit = std::min(words.empty() ? firstLimit : kWordLimit, kWordLimit);
        // Base64 of n bytes takes 4 * ceil(n / 3) characters; at least one character fits.
        const std::size_t maxBytes = std::max<std::size_t>(
            (limit - std::min(limit, prefix.size() + suffix.size())) / 4 * 3, 4);
        std::size_t end = pos;
        while (end < text.size()) {
            const std::size_t next =
                std::min(text.size(), end + characterLength(static_cast<unsigned char>(text[end])));
            if (next - pos > maxBytes && end > pos)
                break;
            end = next;
        }
        words.push_back(prefix + base64(text.substr(pos, end - pos)) + suffix);
        pos = end;
    }
    return words;
}

// "Name: " and the tokens, separated by blanks, on lines of at most kLineLimit
// characters where the tokens allow: a token that does not fit starts a
// continuation line.
std::string foldedLine(std::string_view name, const std::vector<std::string>& tokens)
{
    std::string line = std::string(name) + ":";
    std::size_t column = line.size();
    for (const std::string& token : tokens) {
        if (column + 1 + token.size() > kLineLimit && column > name.size() + 1) {
            line += "\r\n";
            column = 0;
        }
        line += " " + token;
        column += 1 + token.size();
    }
    return line + "\r\n";
}

// The From header: a display name as a quoted string when it is short ASCII,
// else as encoded words, and the address in brackets.
std::string fromLine(const MailAddress& from)
{
    if (from.name.empty())
        return "From: " + from.address + "\r\n";
    std::vector<std::string> tokens;
    std::string quoted = "\"";
    for (const char c : from.name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    if (isPrintableAscii(from.name) && from.name.find("=?") == std::string::npos &&
        quoted.size() <= kWordLimit)
        tokens.push_back(quoted);
    else
        tokens = encodedWords(from.name, kLineLimit - std::string("From: ").size());
    tokens.push_back("<" + from.address + ">");
    return foldedLine("From", tokens);
}

} // namespace

bool isPlainAddress(std::string_view text)
{
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
        text.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F)
            return false;
        if (std::string_view("\"<>()[],;:\\").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

std::optional<MailAddress> parseMailAddress(std::string_view text)
{
    text = trimmed(text);
    if (hasControl(text))
        return std::nullopt;
    MailAddress out;
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos) {
        out.address = std::string(text);
    } else {
        if (text.back() != '>')
            return std::nullopt;
        out.address = std::string(text.substr(open + 1, text.size() - open - 2));
        std::string_view name = trimmed(text.substr(0, open));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        out.name = std::string(name);
    }
    if (!isPlainAddress(out.address))
        return std::nullopt;
    return out;
}

std::string headerLine(std::string_view name, std::string_view value)
{
    const std::string head = std::string(name) + ": ";
    if (isPrintableAscii(value) && head.size() + value.size() <= kLineLimit &&
        value.find("=?") == std::string_view::npos)
        return head + std::string(value) + "\r\n";
    if (value.empty())
        return head + "\r\n";
    // Every word after the first on a line of its own when it does not fit: a word
    // is at most 75 characters, so every folded line stays within 78.
    return foldedLine(name, encodedWords(value, kLineLimit - head.size()));
}

std::string quotedPrintable(std::string_view text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++pos;
    }
    std::string out;
    for (const std::string_view line : lines) {
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto b = static_cast<unsigned char>(line[i]);
            const bool lineEnd = i + 1 == line.size();
            // Blanks at the end of a line are encoded: transports may drop them.
            const bool plain =
                (b >= 0x21 && b <= 0x7E && b != '=') || ((b == ' ' || b == '\t') && !lineEnd);
            const std::string piece = plain ? std::string(1, static_cast<char>(b))
                                            : std::string{'=', hex[b >> 4], hex[b & 15]};
            // A soft break needs room for its "=" within the limit; the last
            // piece of a line needs none.
            if (column + piece.size() > kQpLineLimit - 1 &&
                !(lineEnd && column + piece.size() <= kQpLineLimit)) {
                out += "=\r\n";
                column = 0;
            }
            out += piece;
            column += piece.size();
        }
        out += "\r\n";
    }
    return out;
}

std::string composeMail(const MailParts& p)
{
    std::string text = fromLine(p.from);
    text += "To: " + p.to + "\r\n";
    text += headerLine("Subject", p.subject);
    text += "Date: " + mailDate(p.date) + "\r\n";
    text += "Message-ID: <" + p.messageId + ">\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n";
    // Sent by a program, not a person: no automatic answers (RFC 3834).
    text += "Auto-Submitted: auto-generated\r\n";
    text += std::string("X-Sarvik-Message: ") + (p.trap ? "trap" : "status") + "\r\n";
    if (p.addressType > 0x20 && p.addressType < 0x7F)
        text += std::string("X-Sarvik-Address-Type: ") + p.addressType + "\r\n";
    text += "\r\n";
    text += quotedPrintable(p.body);
    return text;
}

} // namespace agentvx
