/*
 * Classifies a message from the configured kind rules in two passes: header rules across all kinds
 * first, then part-type rules. From the same rules it derives what the fetch has to request,
 * namely the header field names and whether BODYSTRUCTURE is needed.
 */
#include "imapkinds.h"

#include "imapresponse.h"
#include "storestate.h"

#include <algorithm>

namespace agentvx {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    // Lowers ASCII letters only, so the result does not depend on the locale and non-ASCII bytes
    // pass through unchanged.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

// "audio/*" matches every audio subtype; types compare without regard to case.
bool partMatches(const std::string& rule, const std::string& type)
{
    const std::string r = lowered(rule);
    if (r.size() >= 2 && r.compare(r.size() - 2, 2, "/*") == 0)
        return type.compare(0, r.size() - 1, r, 0, r.size() - 1) == 0;
    return type == r;
}

} // namespace

char classifyMessage(const std::vector<KindRules>& kinds, std::string_view headers,
                     const std::vector<std::string>& partTypes)
{
    for (const KindRules& kind : kinds)
        for (const KindRule& rule : kind.rules) {
            if (rule.type != KindRule::Type::Header)
                continue;
            const auto value = headerFieldValue(headers, rule.name);
            // An empty rule value matches any value of a header that is present. Otherwise the
            // values compare without regard to case.
            if (value && (rule.value.empty() || lowered(*value) == lowered(rule.value)))
                return kind.kind;
        }
    for (const KindRules& kind : kinds)
        for (const KindRule& rule : kind.rules) {
            if (rule.type != KindRule::Type::Part)
                continue;
            for (const std::string& type : partTypes)
                if (partMatches(rule.name, type))
                    return kind.kind;
        }
    return kDefaultKind;
}

std::vector<std::string> kindHeaderNames(const std::vector<KindRules>& kinds)
{
    std::vector<std::string> names;
    for (const KindRules& kind : kinds)
        for (const KindRule& rule : kind.rules) {
            if (rule.type != KindRule::Type::Header)
                continue;
            // Names that differ only in case are requested once, under the first spelling met.
            const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                return lowered(n) == lowered(rule.name);
            });
            if (!known)
                names.push_back(rule.name);
        }
    return names;
}

bool kindsNeedStructure(const std::vector<KindRules>& kinds)
{
    for (const KindRules& kind : kinds)
        for (const KindRule& rule : kind.rules)
            if (rule.type == KindRule::Type::Part)
                return true;
    return false;
}

} // namespace agentvx
