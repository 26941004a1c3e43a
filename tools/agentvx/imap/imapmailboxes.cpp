/*
 * Converts folder names between UTF-8 and IMAP modified UTF-7, and matches listed folders against
 * a folder template. Encoding decodes UTF-8 to code points and passes printable ASCII through.
 * Every other character is gathered as UTF-16 units, which flushBase64 writes between '&' and '-'.
 * Decoding reverses this and rejects any form that the encoder would not produce. listPatternOf
 * and extensionOfFolder expand the template the same way: they substitute {user} first, then use
 * the text before and after {ext} as the fixed parts.
 */
#include "imapmailboxes.h"

#include <cstdint>

namespace agentvx {

namespace {

// The longest extension accepted, counted in UTF-8 bytes.
constexpr std::size_t kMaxNameBytes = 43;
constexpr std::string_view kExt = "{ext}";
constexpr std::string_view kUser = "{user}";
// The modified base64 alphabet: ',' stands where standard base64 has '/', and no '=' padding is
// written.
constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool isNameChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    // Rejects control bytes, space, DEL and the comma. Bytes from 0x80 up count as name
    // characters, so UTF-8 letters pass.
    return b > 0x20 && b != 0x7F && c != ',';
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again.
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

// Decodes UTF-8 into code points; a byte that starts no valid sequence is U+FFFD.
std::vector<char32_t> codePoints(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four. A stray continuation byte or a byte from 0xF8 up gives -1.
        int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
        char32_t cp = extra == 0   ? lead
                      : extra == 1 ? lead & 0x1F
                      : extra == 2 ? lead & 0x0F
                                   : lead & 0x07;
        bool valid = extra >= 0;
        for (int k = 1; valid && k <= extra; ++k) {
            // The text ends inside the sequence.
            if (i + k >= text.size()) {
                valid = false;
                break;
            }
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Values beyond U+10FFFF and surrogate halves are not characters.
        if (valid && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        // On failure only the lead byte is consumed, so the bytes after it are decoded afresh:
        // "\xC3A" gives U+FFFD and then 'A'.
        if (!valid) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += extra + 1;
        }
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Packs 16-bit units into 6-bit digits, most significant first, and pads the remainder with zero
// bits. For é (unit 0x00E9), 12 bits give "AO" and the last 4 bits, padded to 6, give "k", so the
// run is "&AOk-".
void flushBase64(std::string& out, const std::vector<std::uint16_t>& units)
{
    if (units.empty())
        return;
    out += '&';
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint16_t unit : units) {
        buffer = (buffer << 16) | unit;
        bits += 16;
        while (bits >= 6) {
            bits -= 6;
            out += kBase64[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += kBase64[(buffer << (6 - bits)) & 0x3F];
    out += '-';
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

} // namespace

std::string toModifiedUtf7(std::string_view utf8)
{
    std::string out;
    std::vector<std::uint16_t> pending;
    for (char32_t cp : codePoints(utf8)) {
        if (cp >= 0x20 && cp <= 0x7E) {
            flushBase64(out, pending);
            pending.clear();
            // '&' opens a base64 run, so a literal ampersand is written "&-".
            out += cp == '&' ? std::string("&-") : std::string(1, char(cp));
            continue;
        }
        // A code point above the BMP goes as a surrogate pair: U+1F600 gives D83D DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            pending.push_back(std::uint16_t(0xD800 | (v >> 10)));
            pending.push_back(std::uint16_t(0xDC00 | (v & 0x3FF)));
        } else {
            pending.push_back(std::uint16_t(cp));
        }
    }
    // Writes out a run that reaches the end of the name.
    flushBase64(out, pending);
    return out;
}

std::optional<std::string> fromModifiedUtf7(std::string_view name)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char c = name[pos];
        const auto b = static_cast<unsigned char>(c);
        // Modified UTF-7 is printable ASCII only, so any other byte makes the name malformed.
        if (b < 0x20 || b > 0x7E)
            return std::nullopt;
        if (c != '&') {
            out += c;
            ++pos;
            continue;
        }
        // An '&' with no closing '-' is malformed.
        const std::size_t end = name.find('-', pos + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end == pos + 1) {
            out += '&';
            pos = end + 1;
            continue;
        }
        std::uint32_t buffer = 0;
        int bits = 0;
        std::vector<std::uint16_t> units;
        for (std::size_t i = pos + 1; i < end; ++i) {
            const int v = base64Value(name[i]);
            if (v < 0)
                return std::nullopt;
            buffer = (buffer << 6) | std::uint32_t(v);
            bits += 6;
            if (bits >= 16) {
                bits -= 16;
                units.push_back(std::uint16_t((buffer >> bits) & 0xFFFF));
            }
        }
        // The bits left after the last unit must number fewer than 6 and all be zero, as the
        // encoder writes them. "&AOk-" leaves two zero bits and is accepted; "&AOl-" leaves 01 and
        // is rejected.
        if (bits >= 6 || (buffer & ((1u << bits) - 1)) != 0)
            return std::nullopt; // leftover bits must be zero padding
        for (std::size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            // A high surrogate followed by a low one combines into one code point. A lone half is
            // malformed.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                return std::nullopt;
            }
            // Encoded printable ASCII is rejected, so that each name has only one spelling.
            if (cp >= 0x20 && cp <= 0x7E)
                return std::nullopt; // printable ASCII must stand as itself
            appendUtf8(out, cp);
        }
        pos = end + 1;
    }
    return out;
}

std::string listPatternOf(std::string_view folderTemplate, std::string_view user)
{
    std::string utf8(folderTemplate);
    replaceAll(utf8, kUser, user);
    const std::size_t at = utf8.find(kExt);
    if (at == std::string::npos)
        return toModifiedUtf7(utf8);
    // Template "Voice/{ext}" gives the pattern "Voice/%". The text on each side of {ext} is
    // encoded separately, around the wildcard.
    return toModifiedUtf7(utf8.substr(0, at)) + "%" + toModifiedUtf7(utf8.substr(at + kExt.size()));
}

std::optional<std::string> extensionOfFolder(std::string_view folderTemplate, std::string_view user,
                                             std::string_view listedName)
{
    const auto name = fromModifiedUtf7(listedName);
    if (!name)
        return std::nullopt;
    std::string utf8(folderTemplate);
    replaceAll(utf8, kUser, user);
    const std::size_t at = utf8.find(kExt);
    // A template without {ext} names one fixed folder, so no extension can come from it.
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view prefix = std::string_view(utf8).substr(0, at);
    const std::string_view suffix = std::string_view(utf8).substr(at + kExt.size());
    // The listed name must start with the prefix, end with the suffix, and be longer than both
    // together, so the extension is never empty. Template "Voice/{ext}" with the listed name
    // "Voice/100" gives "100".
    if (name->size() <= prefix.size() + suffix.size() ||
        name->compare(0, prefix.size(), prefix) != 0 ||
        name->compare(name->size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // The middle part is the extension. The checks below refuse it if it holds a slash, dot,
    // comma, space or control byte, or if it is longer than kMaxNameBytes.
    std::string extension =
        name->substr(prefix.size(), name->size() - prefix.size() - suffix.size());
    // An extension is one name, never a path of several levels.
    for (char c : extension)
        if (!isNameChar(c) || c == '/' || c == '.')
            return std::nullopt;
    if (extension.size() > kMaxNameBytes)
        return std::nullopt;
    return extension;
}

} // namespace agentvx
