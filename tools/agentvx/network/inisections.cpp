/*
 * Parses the library's INI text in one pass into ordered sections of key/value entries, each with
 * its line number, and notes a problem for each line it cannot use. parse tracks the current
 * section as it goes. section and find scan the vectors linearly through the case-insensitive
 * sameName and return pointers into them, which hold while the IniSections object lives unchanged.
 */
#include "inisections.h"

#include "mailtext.h"

namespace agentvx {

namespace {

// Quotes come off only when both ends carry the same quote character. For example, "\"\"" becomes
// empty, while "'a\"" stays as it is.
std::string_view unquoted(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// A lead byte sets the sequence length and its first bits, and each continuation byte must be
// 10xxxxxx and adds six bits. C0, C1 and bytes from F5 up are rejected at once. For example, E2 82
// AC builds 0x20AC and is accepted.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        // Three bytes below 0x800 or four bytes below 0x10000 are overlong forms. For example, E0
        // 80 80 builds 0 and is rejected. Surrogates and values above 0x10FFFF are rejected too.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

bool IniSections::sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

IniSections IniSections::parse(std::string_view text)
{
    IniSections ini;
    // The byte-order mark is skipped only at the very start.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Section* current = nullptr;
    // Set while the current header repeats an earlier section. The keys under it are then dropped
    // without further notes, so the first section holds.
    bool currentIsRepeat = false;
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A lone CR, a lone LF and CRLF each end exactly one line, so the line numbers match an
        // editor for all three styles. "a\r\rb" counts as three lines.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++pos;
        // Blank and comment lines are counted as well, so the noted numbers point at the real
        // lines.
        ++number;

        const std::string_view line = trimmed(raw);
        // A comment is recognised only at the start of a trimmed line, so a ";" inside a value
        // stays part of it.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // Tested after trimming. An invalid line is skipped whatever it would have been, even a
        // section header.
        if (!isValidUtf8(line)) {
            ini.m_problems.push_back("line " + std::to_string(number) + ": not UTF-8");
            continue;
        }
        if (line.front() == '[') {
            // The first "]" closes the name and anything after it is ignored. For example, "[M602]
            // x" names "M602".
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                ini.m_problems.push_back("line " + std::to_string(number) +
                                         ": section header without ]");
                // After a broken header there is no current section, so the keys that follow are
                // noted as coming before the first section instead of joining the previous one.
                current = nullptr;
                continue;
            }
            const std::string_view name = trimmed(line.substr(1, close - 1));
            Section* known = nullptr;
            for (Section& s : ini.m_sections)
                if (sameName(s.name, name))
                    known = &s;
            currentIsRepeat = known != nullptr;
            if (!known) {
                ini.m_sections.push_back(Section{std::string(name), number, {}});
                known = &ini.m_sections.back();
            } else {
                ini.m_problems.push_back("line " + std::to_string(number) + ": section [" +
                                         std::string(name) + "] again; ignored");
            }
            current = known;
            continue;
        }
        // The line is split at the first "=", so a value may hold more. For example, "a=b=c" gives
        // key "a" and value "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            ini.m_problems.push_back("line " + std::to_string(number) + ": no \"=\" in \"" +
                                     std::string(line) + "\"");
            continue;
        }
        // Checked after the "=" test, so a line without "=" is noted as such even before any
        // section.
        if (!current) {
            ini.m_problems.push_back("line " + std::to_string(number) +
                                     ": a key before the first section");
            continue;
        }
        if (currentIsRepeat)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        // Trimming comes before unquoting, so the blanks inside the quotes are kept. For example,
        // K = " x " keeps " x ".
        const std::string_view value = unquoted(trimmed(line.substr(equals + 1)));
        bool seen = false;
        for (const Entry& e : current->entries)
            seen = seen || sameName(e.key, key);
        if (seen) {
            ini.m_problems.push_back("line " + std::to_string(number) + ": " + std::string(key) +
                                     " given again; the first one holds");
            continue;
        }
        current->entries.push_back(Entry{std::string(key), std::string(value), number});
    }
    return ini;
}

// Linear scan that returns the first section with the same name in any case.
const IniSections::Section* IniSections::section(std::string_view name) const
{
    for (const Section& s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

// Returns null when either the section or the key is missing; names match without regard to ASCII
// case.
const IniSections::Entry* IniSections::find(std::string_view sectionName,
                                            std::string_view key) const
{
    const Section* s = section(sectionName);
    if (!s)
        return nullptr;
    for (const Entry& e : s->entries)
        if (sameName(e.key, key))
            return &e;
    return nullptr;
}

} // namespace agentvx
