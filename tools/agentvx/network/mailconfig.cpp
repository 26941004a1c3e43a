/*
 * Turns the parsed sections of the configuration file into a MailConfig, collecting every problem
 * as a text instead of stopping at the first. readMailConfig walks the sections in a fixed order,
 * handing each one to readSection with a table of KeyReaders whose lambdas write straight into
 * fields of the config being built; those lambdas hold references, so each table is used only
 * inside the call that builds it. The free parsers (server URLs, loopback hosts, kind rules,
 * extension lists, templates) both validate values for the readers and serve callers elsewhere.
 * Fields whose key is absent or rejected keep the defaults of the header's structs.
 */
#include "mailconfig.h"

#include "mailtext.h"

#include <charconv>
#include <functional>

namespace agentvx {

namespace {

using Entry = IniSections::Entry;

// Only ASCII letters are folded, byte by byte, so UTF-8 text passes through unchanged.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts an optional minus sign and decimal digits, with blanks around them trimmed first: " 10 "
// gives 10, while "10s", "+10" and "" give nothing.
std::optional<long> decimal(std::string_view text)
{
    text = trimmed(text);
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checking that from_chars stopped at the end rejects trailing text that it would otherwise
    // ignore, such as the "s" in "10s".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Reads the keys of one section through a table of handlers; a handler that
// returns a text reports that text as the key's problem.
struct KeyReader
{
    // Matched against the file's key through IniSections::sameName, not by plain comparison.
    std::string_view key;
    // Returns nothing when the value was taken, or the text of the problem; it writes its field
    // only on success, so a rejected value leaves the default.
    std::function<std::optional<std::string>(const std::string&)> read;
};

// A section that is absent is no error. Entries are read in file order, so when a key appears
// twice, each value is checked and the last valid one stays in its field.
void readSection(const IniSections& ini, std::string_view name, const std::vector<KeyReader>& keys,
                 std::vector<std::string>& errors)
{
    const IniSections::Section* section = ini.section(name);
    if (!section)
        return;
    for (const Entry& entry : section->entries) {
        const KeyReader* reader = nullptr;
        // No break: when two readers match one key, the later one in the table wins.
        for (const KeyReader& k : keys)
            if (IniSections::sameName(k.key, entry.key))
                reader = &k;
        const std::string where =
            "line " + std::to_string(entry.line) + ": [" + section->name + "] " + entry.key;
        if (!reader) {
            errors.push_back(where + ": unknown key");
            continue;
        }
        if (const auto problem = reader->read(entry.value))
            errors.push_back(where + ": " + *problem);
    }
}

// The returned reader writes through a reference to field, so it must not outlive the settings it
// points into.
KeyReader textKey(std::string_view key, std::string& field)
{
    return {key, [&field](const std::string& value) -> std::optional<std::string> {
                if (hasControl(value))
                    return "control character in the value";
                field = value;
                return std::nullopt;
            }};
}

// The bounds are inclusive: with 1 and 600, "600" is taken and "0" or "601" is reported with the
// range in the message.
KeyReader secondsKey(std::string_view key, std::chrono::seconds& field, long lowest, long highest)
{
    return {key, [&field, lowest, highest](const std::string& value) -> std::optional<std::string> {
                const auto n = decimal(value);
                if (!n || *n < lowest || *n > highest)
                    return "\"" + value + "\" is no number of seconds from " +
                           std::to_string(lowest) + " to " + std::to_string(highest);
                field = std::chrono::seconds(*n);
                return std::nullopt;
            }};
}

KeyReader tlsKey(TlsMode& field)
{
    return {"Tls", [&field](const std::string& value) -> std::optional<std::string> {
                // Blanks and case are ignored, so " Required " selects TlsMode::Required.
                const std::string v = lower(trimmed(value));
                if (v == "required")
                    field = TlsMode::Required;
                else if (v == "off")
                    field = TlsMode::Off;
                else
                    return "\"" + value + "\" is neither required nor off";
                return std::nullopt;
            }};
}

// The placeholders map is copied into the lambda, so the caller's map may go away after the call.
KeyReader templateKey(std::string_view key, std::string& field,
                      std::map<std::string, std::string> placeholders)
{
    return {key, [&field, placeholders](const std::string& value) -> std::optional<std::string> {
                if (hasControl(value))
                    return "control character in the value";
                // The expansion only proves that every {name} is known and every brace is closed;
                // its result is thrown away, and the raw template is what gets stored.
                if (!expandTemplate(value, placeholders))
                    return "\"" + value + "\" names an unknown {placeholder}";
                field = value;
                return std::nullopt;
            }};
}

// Checks a server's URL and its Tls setting together: TLS can be off only on
// the loopback interface, and never with the schemes that start with TLS.
void checkServer(const IniSections& ini, std::string_view section, const std::string& url,
                 TlsMode tls, const std::vector<std::string>& schemes,
                 std::vector<std::string>& errors)
{
    // An empty Url means the server is not used, so there is nothing to check.
    if (url.empty())
        return;
    const Entry* entry = ini.find(section, "Url");
    const std::string where =
        "line " + std::to_string(entry ? entry->line : 0) + ": [" + std::string(section) + "] Url";
    const auto parsed = parseServerUrl(url, schemes);
    if (!parsed) {
        std::string names;
        for (const std::string& s : schemes)
            names += (names.empty() ? "" : ", ") + s + "://";
        errors.push_back(where + ": \"" + url + "\" is no URL of " + names);
        return;
    }
    // Among the schemes passed in, only smtps and imaps end in "s", and both start with TLS, so
    // turning TLS off for them is refused wherever the server is.
    if (tls == TlsMode::Off && parsed->scheme.back() == 's')
        errors.push_back(where + ": Tls=off with " + parsed->scheme + "://, which starts with TLS");
    else if (tls == TlsMode::Off && !isLoopbackHost(parsed->host))
        errors.push_back(where +
                         ": Tls=off is allowed only for a server on this computer "
                         "(localhost, 127.0.0.1, ::1), not " +
                         parsed->host);
}

// Plain ASCII letters and digits only; a byte of a UTF-8 character is never one.
bool isAddressType(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

std::optional<ServerUrl> parseServerUrl(std::string_view url,
                                        const std::vector<std::string>& schemes)
{
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    ServerUrl out;
    out.scheme = lower(url.substr(0, sep));
    bool known = false;
    for (const std::string& s : schemes)
        known = known || s == out.scheme;
    if (!known)
        return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        if (slash + 1 != rest.size())
            return std::nullopt; // no path: the library names folders and recipients itself
        rest = rest.substr(0, slash);
    }
    if (rest.find('@') != std::string_view::npos)
        return std::nullopt; // credentials never go into the URL
    std::string_view port;
    bool hasPort = false;
    // An IPv6 literal must be bracketed, since its colons would otherwise be read as the port
    // separator: "[::1]:993" gives host "::1" and port 993.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        out.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        // Only a port may follow the closing bracket; "[::1]x" is refused.
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        hasPort = !rest.empty();
        if (hasPort)
            port = rest.substr(1);
    } else {
        const std::size_t colon = rest.find(':');
        // With no colon, substr with npos takes the whole rest as host. "a:b:c" gives host "a" and
        // port "b:c", which decimal then refuses.
        out.host = std::string(rest.substr(0, colon));
        hasPort = colon != std::string_view::npos;
        if (hasPort)
            port = rest.substr(colon + 1);
    }
    if (out.host.empty() || hasControl(out.host) ||
        out.host.find_first_of(" \t[]") != std::string::npos)
        return std::nullopt;
    if (hasPort) {
        const auto n = decimal(port);
        // An empty port, as in "host:", fails decimal and is refused rather than falling back to
        // the scheme's default.
        if (!n || *n < 1 || *n > 65535)
            return std::nullopt;
        out.port = static_cast<int>(*n);
    } else {
        static const std::map<std::string, int> defaults{
            {"smtp", 25}, {"smtps", 465}, {"imap", 143}, {"imaps", 993}};
        const auto it = defaults.find(out.scheme);
        // A scheme without an entry here gets port 0; the four schemes the reader passes all have
        // one.
        out.port = it == defaults.end() ? 0 : it->second;
    }
    return out;
}

bool isLoopbackHost(std::string_view host)
{
    const std::string h = lower(host);
    if (h == "localhost" || h == "::1")
        return true;
    // A prefix test: only dotted addresses starting with "127." can be loopback addresses beyond
    // the two names above.
    if (h.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t pos = 0;
    // Looping while pos <= size also reads the empty piece after a trailing dot, so "127.0.0.1."
    // fails decimal and is refused.
    while (pos <= h.size()) {
        std::size_t dot = h.find('.', pos);
        if (dot == std::string::npos)
            dot = h.size();
        const auto n = decimal(std::string_view(h).substr(pos, dot - pos));
        if (!n || *n < 0 || *n > 255)
            return false;
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

std::vector<KindRules> MailConfig::defaultKinds()
{
    using T = KindRule::Type;
    // Two default kinds: 'H' for a matching X-Kind header or any audio part, 'F' for a matching
    // X-Kind header or a TIFF image part.
    return {KindRules{'H', {{T::Header, "X-Kind", "H"}, {T::Part, "audio/*", ""}}},
            KindRules{'F', {{T::Header, "X-Kind", "F"}, {T::Part, "image/tiff", ""}}}};
}

std::optional<BackendType> selectedBackend(const IniSections& ini)
{
    if (const Entry* type = ini.find("Backend", "Type")) {
        const std::string v = lower(trimmed(type->value));
        if (v == "store")
            return BackendType::Store;
        if (v == "network")
            return BackendType::Network;
        return std::nullopt;
    }
    // Only the presence of the sections counts here; their contents are read later.
    if (ini.section("Smtp") || ini.section("Imap"))
        return BackendType::Network;
    return BackendType::Store;
}

std::optional<std::vector<KindRule>> parseKindRules(std::string_view text)
{
    std::vector<KindRule> rules;
    std::size_t pos = 0;
    // As in isLoopbackHost, pos may equal the size so the last piece is read. Empty pieces are
    // skipped, so "" and ";;" give an empty list rather than nothing.
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view rule = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (rule.empty())
            continue;
        const std::size_t blank = rule.find_first_of(" \t");
        // substr with npos takes the whole rule as the word; rest is then empty and the rule is
        // refused.
        const std::string word = lower(rule.substr(0, blank));
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view() : trimmed(rule.substr(blank));
        if (rest.empty() || hasControl(rest))
            return std::nullopt;
        KindRule parsed;
        if (word == "header") {
            const std::size_t colon = rest.find(':');
            parsed.type = KindRule::Type::Header;
            // Without a colon the whole rest is the name and the value stays empty, which matches
            // any value: "header X-Kind" is taken.
            parsed.name = std::string(trimmed(rest.substr(0, colon)));
            if (colon != std::string_view::npos)
                parsed.value = std::string(trimmed(rest.substr(colon + 1)));
            if (parsed.name.empty() || parsed.name.find_first_of(" \t") != std::string::npos)
                return std::nullopt;
        } else if (word == "part") {
            parsed.type = KindRule::Type::Part;
            // Only a part's type is lower-cased; a header's name and value are kept as written.
            parsed.name = lower(rest);
            const std::size_t slash = parsed.name.find('/');
            if (slash == std::string::npos || slash == 0 || slash + 1 == parsed.name.size() ||
                parsed.name.find_first_of(" \t;", 0) != std::string::npos ||
                parsed.name.find('/', slash + 1) != std::string::npos)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        rules.push_back(std::move(parsed));
    }
    return rules;
}

std::optional<std::vector<std::string>> parseExtensions(std::string_view text)
{
    constexpr std::size_t kMostNames = 1000;
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // Commas and semicolons both separate items, and empty items are skipped.
        std::size_t end = text.find_first_of(",;", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view item = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (item.empty())
            continue;
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            // An item without a dash may be any text without blanks, slashes or control
            // characters, not only digits.
            if (hasControl(item) || item.find_first_of(" \t/") != std::string_view::npos)
                return std::nullopt;
            names.emplace_back(item);
        } else {
            const auto first = decimal(item.substr(0, dash));
            const auto last = decimal(item.substr(dash + 1));
            // "30-39" gives ten names. A negative start, a reversed range, or a span of 1000 or
            // more numbers is refused before any name is generated.
            if (!first || !last || *first < 0 || *last < *first ||
                static_cast<std::size_t>(*last - *first) >= kMostNames)
                return std::nullopt;
            // The loop stops once more than 1000 names exist, so several ranges cannot together
            // build an unbounded list. Duplicates are kept and counted: "21, 21" gives two names.
            for (long n = *first; n <= *last && names.size() <= kMostNames; ++n)
                names.push_back(std::to_string(n));
        }
        // The limit covers the whole list: "1-999, 1000-1001" reaches 1001 names and is refused.
        if (names.size() > kMostNames)
            return std::nullopt;
    }
    return names;
}

std::optional<std::string> expandTemplate(std::string_view text,
                                          const std::map<std::string, std::string>& values)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        // A "}" without a "{" before it is copied as plain text; only an opening brace must be
        // closed.
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        // The name is everything between the braces: "{}" looks up the empty name, and "{a{b}"
        // looks up "a{b".
        const auto it = values.find(std::string(text.substr(open + 1, close - open - 1)));
        if (it == values.end())
            return std::nullopt;
        // "box-{ext}" with ext "21" gives "box-21". A value's own braces are never expanded again,
        // because scanning resumes after the closing brace.
        out += it->second;
        pos = close + 1;
    }
    return out;
}

MailConfig readMailConfig(const IniSections& ini, std::vector<std::string>& errors)
{
    MailConfig config;
    // The parser's own problems come first, so errors stays in the order a reader of the file
    // would meet them.
    for (const std::string& problem : ini.problems())
        errors.push_back(problem);

    const auto backend = selectedBackend(ini);
    if (!backend) {
        // selectedBackend gives nothing only when a Type entry exists, so type is not null here.
        const Entry* type = ini.find("Backend", "Type");
        errors.push_back("line " + std::to_string(type->line) + ": [Backend] Type: \"" +
                         type->value + "\" is neither store nor network");
    } else {
        config.backend = *backend;
    }
    // Type was already read above; this reader accepts any value, so its only job is to report
    // every other key in [Backend] as unknown.
    readSection(ini, "Backend", {{"Type", [](const std::string&) { return std::nullopt; }}},
                errors);

    SmtpSettings& smtp = config.smtp;
    readSection(ini, "Smtp",
                {textKey("Url", smtp.url), tlsKey(smtp.tls), textKey("CaFile", smtp.caFile),
                 textKey("From", smtp.from), secondsKey("Timeout", smtp.timeout, 1, 600),
                 textKey("Login", smtp.login), textKey("PasswordFile", smtp.passwordFile)},
                errors);
    checkServer(ini, "Smtp", smtp.url, smtp.tls, {"smtp", "smtps"}, errors);

    ImapSettings& imap = config.imap;
    // Login and Folder are checked against these names only; the empty values are never
    // substituted into the stored text.
    const std::map<std::string, std::string> mailboxPlaceholders{{"ext", ""}, {"user", ""}};
    readSection(ini, "Imap",
                {textKey("Url", imap.url),
                 tlsKey(imap.tls),
                 textKey("CaFile", imap.caFile),
                 secondsKey("Interval", imap.interval, 1, 3600),
                 secondsKey("Timeout", imap.timeout, 1, 600),
                 templateKey("Login", imap.login, mailboxPlaceholders),
                 templateKey("Folder", imap.folder, mailboxPlaceholders),
                 {"Extensions",
                  [&imap](const std::string& value) -> std::optional<std::string> {
                      const auto names = parseExtensions(value);
                      if (!names)
                          return "\"" + value + "\" is no list of names and ranges (21, 22, 30-39)";
                      imap.extensions = *names;
                      return std::nullopt;
                  }},
                 textKey("PasswordFile", imap.passwordFile)},
                errors);
    checkServer(ini, "Imap", imap.url, imap.tls, {"imap", "imaps"}, errors);

    // The table is built from the section's own keys, since any one letter or digit may be an
    // address type; a bad key gets a reader that always reports it, giving a more precise message
    // than "unknown key".
    if (const IniSections::Section* section = ini.section("Addresses")) {
        std::vector<KeyReader> keys;
        for (const Entry& entry : section->entries) {
            if (entry.key.size() != 1 || !isAddressType(entry.key[0])) {
                keys.push_back({entry.key, [](const std::string&) -> std::optional<std::string> {
                                    return "an address type is one letter or digit";
                                }});
                continue;
            }
            const char type = entry.key[0];
            keys.push_back(
                {entry.key,
                 [&config, type](const std::string& value) -> std::optional<std::string> {
                     if (hasControl(value))
                         return "control character in the value";
                     if (!expandTemplate(value, {{"recipient", ""}}))
                         return "\"" + value + "\" names an unknown {placeholder}";
                     // An empty value removes the type's template, including a default one such as
                     // 'V', so that type is refused.
                     if (value.empty())
                         config.addresses.erase(type);
                     else
                         config.addresses[type] = value;
                     return std::nullopt;
                 }});
        }
        readSection(ini, "Addresses", keys, errors);
    }

    QueueSettings& queue = config.queue;
    readSection(ini, "Queue",
                {textKey("Dir", queue.dir),
                 secondsKey("Retry", queue.retry, 1, 3600),
                 secondsKey("RetryMax", queue.retryMax, 1, 86400),
                 {"Flush",
                  [&queue](const std::string& value) -> std::optional<std::string> {
                      const std::string v = lower(trimmed(value));
                      if (v != "before-answer" && v != "by-sender")
                          return "\"" + value + "\" is neither before-answer nor by-sender";
                      queue.flushBeforeAnswer = v == "before-answer";
                      return std::nullopt;
                  }},
                 {"AnswerWithin",
                  [&queue](const std::string& value) -> std::optional<std::string> {
                      const auto n = decimal(value);
                      if (!n || *n < 0 || *n > 1000)
                          return "\"" + value + "\" is no number of milliseconds from 0 to 1000";
                      queue.answerWithin = std::chrono::milliseconds(*n);
                      return std::nullopt;
                  }}},
                errors);
    // Applied after the whole section is read, so the order of Retry and RetryMax in the file does
    // not matter: Retry=600 with RetryMax=300 gives 600 for both.
    if (queue.retryMax < queue.retry)
        queue.retryMax = queue.retry;

    if (const IniSections::Section* section = ini.section("Kinds")) {
        std::vector<KeyReader> keys;
        for (const Entry& entry : section->entries) {
            // kind is set to 0 for an unusable key only so the lambda can be built; its reader
            // reports the key before kind is ever used.
            const bool usable = entry.key.size() == 1 && entry.key[0] > 0x20 && entry.key[0] < 0x7F;
            const char kind = usable ? entry.key[0] : 0;
            keys.push_back(
                {entry.key,
                 [&config, usable, kind](const std::string& value) -> std::optional<std::string> {
                     if (!usable)
                         return "a kind is one printable ASCII character";
                     const auto rules = parseKindRules(value);
                     if (!rules)
                         return "\"" + value +
                                "\" is no list of rules (header X-Kind: H; part audio/*)";
                     // Earlier rules for the same kind, whether defaults or from an earlier line,
                     // are replaced. An empty rule list leaves the kind removed, which is how a
                     // default kind is turned off.
                     std::erase_if(config.kinds,
                                   [kind](const KindRules& k) { return k.kind == kind; });
                     if (!rules->empty())
                         config.kinds.push_back(KindRules{kind, *rules});
                     return std::nullopt;
                 }});
        }
        readSection(ini, "Kinds", keys, errors);
    }

    // Section names go through sameName like keys, and each unknown section is reported once with
    // its own line, however many entries it holds.
    for (const IniSections::Section& section : ini.sections()) {
        bool known = false;
        for (const char* name : {"Backend", "Smtp", "Imap", "Addresses", "Queue", "Kinds"})
            known = known || IniSections::sameName(section.name, name);
        if (!known)
            errors.push_back("line " + std::to_string(section.line) + ": unknown section [" +
                             section.name + "]");
    }
    return config;
}

} // namespace agentvx
