// A configuration file of the library in INI form, UTF-8: "[Section]" headers,
// "Key=Value" lines, comment lines starting with ";" or "#". Pure: parsed from
// bytes, no I/O.
//
// The rules are those of the agent's own INI file: section and key names
// match without regard to ASCII case; blanks and tabs around a line, a name
// or a value are trimmed; one pair of matching outer quotes ("..." or '...')
// is taken off a value; a key given twice in a section and a section given
// twice keep the first. LF, CRLF and CR line ends all work; a UTF-8 byte-order
// mark at the start is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace agentvx {

class IniSections
{
public:
    struct Entry
    {
        std::string key;
        std::string value;
        int line = 0;
    };
    struct Section
    {
        std::string name;
        int line = 0;
        std::vector<Entry> entries;
    };

    // Parses text. A line that is neither a header, a key, a comment nor
    // blank, and a line that is not valid UTF-8, are problems: each is noted
    // with its line number ("line 7: ...") and otherwise ignored.
    static IniSections parse(std::string_view text);

    const Section* section(std::string_view name) const;
    // The entry of key in section; null when either is missing.
    const Entry* find(std::string_view section, std::string_view key) const;

    const std::vector<Section>& sections() const { return m_sections; }
    const std::vector<std::string>& problems() const { return m_problems; }

    static bool sameName(std::string_view a, std::string_view b);

private:
    std::vector<Section> m_sections;
    std::vector<std::string> m_problems;
};

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace agentvx
