/*
 * Composes outgoing messages as a header block and a plain-text body, and reads back the
 * one-character kind from the X-Kind header of a stored message file. composeMessage writes the
 * header that kindFromHeaders looks for. readMessageKind hands the start of the file to
 * kindFromHeaders. An unreadable file, a missing header or an unusable value all give
 * kDefaultKind.
 */
#include "messagefile.h"

#include "mailtext.h"
#include "storestate.h"

#include <cstdio>
#include <fstream>

namespace agentvx {

namespace {

// Headers longer than this are not looked through for the kind.
constexpr std::size_t kHeaderReadLimit = 64 * 1024;

// Turns each CR and each CRLF into LF and ends a non-empty body with LF. For example, "a\r\nb\rc"
// becomes "a\nb\nc\n", and an empty body stays empty.
std::string normalisedBody(std::string_view body)
{
    std::string out;
    // The extra byte leaves room for the closing LF.
    out.reserve(body.size() + 1);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r') {
            out += '\n';
            if (i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
        } else {
            out += body[i];
        }
    }
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// Folds only ASCII letters. Other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::string composeMessage(const OutgoingMessage& m)
{
    char flag[8];
    // For example, a flag of 10 gives "0x0A".
    std::snprintf(flag, sizeof flag, "0x%02X", m.flag);
    std::string text;
    // Control characters in these values become spaces, so a CR or LF in them cannot start another
    // header line.
    text += "From: " + withoutControls(m.from) + "\n";
    text += "To: " + withoutControls(m.to) + "\n";
    text += "Subject: " + withoutControls(m.subject) + "\n";
    text += "Date: " + mailDate(m.date) + "\n";
    // Every Message-ID gets the same "@agentvx" suffix.
    text += "Message-ID: <" + withoutControls(m.messageId) + "@agentvx>\n";
    text += std::string("X-Kind: ") + m.kind + "\n";
    text += std::string("X-Address-Type: ") + m.addressType + "\n";
    text += std::string("X-Flag: ") + flag + "\n";
    text += "MIME-Version: 1.0\n";
    text += "Content-Type: text/plain; charset=UTF-8\n";
    text += "Content-Transfer-Encoding: 8bit\n";
    // This blank line ends the headers; kindFromHeaders stops reading there.
    text += "\n";
    text += normalisedBody(m.body);
    return text;
}

// Reads header lines up to the first blank one and stops at the first whose name equals X-Kind in
// any case. It returns the first character of the trimmed value when that is printable, non-space
// ASCII. For example, "x-kind:  R\r\n" gives 'R'. Lines without a colon are passed over, and
// folded continuation lines are not joined.
char kindFromHeaders(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // the blank line ends the headers
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsIgnoringCase(line.substr(0, colon), "X-Kind")) {
            const std::string_view value = trimmed(line.substr(colon + 1));
            if (!value.empty() && value.front() > 0x20 && value.front() < 0x7F)
                return value.front();
            // A present but empty or unprintable X-Kind still ends the search, so a later X-Kind
            // header is never looked at.
            return kDefaultKind;
        }
        pos = end + 1;
    }
    return kDefaultKind;
}

char readMessageKind(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return kDefaultKind;
    std::string head(kHeaderReadLimit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // gcount shrinks the buffer to the bytes actually read, so a short file works. Headers longer
    // than the limit are cut, and the kind may then fall back to the default.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return kindFromHeaders(head);
}

} // namespace agentvx
