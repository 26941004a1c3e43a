/*
 * Small text helpers shared by the mail code: trimming blanks and tabs, spotting or blanking ASCII
 * control characters, and formatting a header date in UTC. Each is a free function with no shared
 * state.
 */
#include "mailtext.h"

#include <cstdio>

namespace agentvx {

// Only space and tab are taken off, so a trailing CR or LF stays in. The result is a view into the
// caller's text and must not outlive it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isControl(char c)
{
    // The cast keeps bytes of 0x80 and above, such as parts of UTF-8 sequences, from counting as
    // controls. Tab counts as one.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool hasControl(std::string_view text)
{
    for (const char c : text)
        if (isControl(c))
            return true;
    return false;
}

std::string withoutControls(std::string_view text)
{
    // Each control is replaced one for one, so the length never changes and a tab also becomes a
    // space.
    std::string out(text);
    for (char& c : out)
        if (isControl(c))
            c = ' ';
    return out;
}

std::string mailDate(std::time_t when)
{
    // Fixed English name tables are used instead of strftime, so the result does not depend on the
    // locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // For example, when = 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
    gmtime_r(&when, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

} // namespace agentvx
