// The mail library's configuration file (IniSections and readMailConfig) on arbitrary
// bytes.
//
// Properties:
// - parsing and reading never fail, whatever the bytes;
// - what the parser found, written back as a file (every value in quotes), parses again
//   to the same sections, keys and values, without problems: nothing is lost or changed
//   between a file and what the library takes from it;
// - a file read without errors holds only usable settings: server URLs that parse, TLS off
//   only on the loopback interface, retry waits in order, at most 1000 extensions.

#include "fuzzinput.h"
#include "network/mailconfig.h"

#include <string>

using namespace agentvx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniSections ini = IniSections::parse(text);

    std::string again;
    for (const IniSections::Section& section : ini.sections()) {
        FUZZ_CHECK(section.name.find_first_of("\r\n]") == std::string::npos);
        again += "[" + section.name + "]\n";
        for (const IniSections::Entry& entry : section.entries) {
            FUZZ_CHECK(entry.key.find_first_of("\r\n=") == std::string::npos);
            FUZZ_CHECK(entry.value.find_first_of("\r\n") == std::string::npos);
            FUZZ_CHECK(isValidUtf8(entry.key) && isValidUtf8(entry.value));
            again += entry.key + "=\"" + entry.value + "\"\n";
        }
    }
    const IniSections reparsed = IniSections::parse(again);
    FUZZ_CHECK(reparsed.problems().empty());
    FUZZ_CHECK(reparsed.sections().size() == ini.sections().size());
    for (std::size_t s = 0; s < ini.sections().size(); ++s) {
        const auto& a = ini.sections()[s];
        const auto& b = reparsed.sections()[s];
        FUZZ_CHECK(a.name == b.name && a.entries.size() == b.entries.size());
        for (std::size_t e = 0; e < a.entries.size(); ++e)
            FUZZ_CHECK(a.entries[e].key == b.entries[e].key &&
                       a.entries[e].value == b.entries[e].value);
    }

    std::vector<std::string> errors;
    const MailConfig config = readMailConfig(ini, errors);
    if (errors.empty()) {
        for (const auto& [url, tls, schemes] :
             {std::tuple{config.smtp.url, config.smtp.tls,
                         std::vector<std::string>{"smtp", "smtps"}},
              std::tuple{config.imap.url, config.imap.tls,
                         std::vector<std::string>{"imap", "imaps"}}}) {
            if (url.empty())
                continue;
            const auto parsed = parseServerUrl(url, schemes);
            FUZZ_CHECK(parsed && parsed->port > 0 && parsed->port < 65536);
            FUZZ_CHECK(tls == TlsMode::Required || isLoopbackHost(parsed->host));
        }
        FUZZ_CHECK(config.queue.retry <= config.queue.retryMax);
        FUZZ_CHECK(config.imap.extensions.size() <= 1000);
        for (const auto& [type, pattern] : config.addresses)
            FUZZ_CHECK(expandTemplate(pattern, {{"recipient", "21"}}).has_value());
    }
    return 0;
}
