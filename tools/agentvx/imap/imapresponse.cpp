/*
 * Turns the raw bytes a server sent into ImapResponse records, then picks out of single records
 * what the mailbox poll reads. The Reader class walks the bytes with one position: response()
 * reads the tag, then either a status word with an optional [code] and text, or a row of items
 * built recursively by items(), quoted(), literal() and atom(). parseImapResponses drives it,
 * skipping a malformed line and stopping at the first truncated one. The free functions statusOf,
 * searchOf, fetchOf, listedMailboxOf and hasCapability read one response each, and uidValidityOf
 * runs the parser again on a response code.
 */
#include "imapresponse.h"

#include <charconv>

namespace agentvx {

namespace {

// ASCII letters only, so the bytes of UTF-8 or any other encoding pass through unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// BYE and PREAUTH count as status words too, so their text ends up in text and not in items.
bool isStatusWord(std::string_view word)
{
    for (const char* status : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
        if (equalsIgnoringCase(word, status))
            return true;
    return false;
}

// Reads responses one by one from the bytes. Every read either consumes a
// whole response (its line end included) or reports why it could not.
class Reader
{
public:
    enum class Result { Ok, Malformed, Truncated };

    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos >= m_bytes.size(); }

    // Resets out first, so fields of an earlier response never leak into this one. Example: "a1 OK
    // [READ-WRITE] done\r\n" gives tag a1, status OK, code READ-WRITE and text done, while "* 3
    // FETCH (UID 7)\r\n" gives the three items 3, FETCH and (UID 7).
    Result response(ImapResponse& out)
    {
        out = ImapResponse{};
        const std::size_t tagEnd = m_bytes.find_first_of(" \r\n", m_pos);
        // No space or line end anywhere after the tag means the line has not fully arrived yet.
        if (tagEnd == std::string_view::npos)
            return Result::Truncated;
        out.tag = std::string(m_bytes.substr(m_pos, tagEnd - m_pos));
        m_pos = tagEnd;
        if (out.tag.empty())
            return Result::Malformed;
        // A continuation carries free text, so the rest of its line is kept as it is and never
        // parsed into items.
        if (out.tag == "+")
            return restOfLine(out.text);
        if (peek() != ' ')
            return Result::Malformed; // a tag alone on its line
        ++m_pos;

        const std::size_t wordEnd = m_bytes.find_first_of(" \r\n", m_pos);
        // A status response only when the first word is a status word; otherwise m_pos stays at
        // that word and it becomes the first item.
        if (wordEnd != std::string_view::npos &&
            isStatusWord(m_bytes.substr(m_pos, wordEnd - m_pos))) {
            // Stored in upper case so that callers can compare with "OK" exactly.
            for (char c : m_bytes.substr(m_pos, wordEnd - m_pos))
                out.status += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            m_pos = wordEnd;
            if (peek() == ' ')
                ++m_pos;
            if (peek() == '[') {
                const std::size_t close = m_bytes.find_first_of("]\r\n", m_pos);
                // A '[' with neither ']' nor a line end after it is an unfinished line; a line end
                // before the ']' makes the line a broken one.
                if (close == std::string_view::npos)
                    return Result::Truncated;
                if (m_bytes[close] != ']')
                    return Result::Malformed;
                out.code = std::string(m_bytes.substr(m_pos + 1, close - m_pos - 1));
                m_pos = close + 1;
                if (peek() == ' ')
                    ++m_pos;
            }
            return restOfLine(out.text);
        }
        // Depth 0 and outside a list, so the items run up to the line end.
        return items(out.items, 0, false);
    }

    // Past the end of the current line; false when there is none.
    bool skipLine()
    {
        // Used after a malformed response to pick up again at the next line; with no further line
        // end the position moves to the end of the bytes.
        const std::size_t end = m_bytes.find('\n', m_pos);
        if (end == std::string_view::npos) {
            m_pos = m_bytes.size();
            return false;
        }
        m_pos = end + 1;
        return true;
    }

private:
    char peek() const { return m_pos < m_bytes.size() ? m_bytes[m_pos] : '\0'; }

    // At a line end: consumes CRLF or LF.
    bool lineEnd()
    {
        // A CR that is followed by anything but LF is not a line end.
        if (peek() == '\r' && m_pos + 1 < m_bytes.size() && m_bytes[m_pos + 1] == '\n') {
            m_pos += 2;
            return true;
        }
        if (peek() == '\n') {
            ++m_pos;
            return true;
        }
        return false;
    }

    Result restOfLine(std::string& text)
    {
        const std::size_t end = m_bytes.find('\n', m_pos);
        if (end == std::string_view::npos)
            return Result::Truncated;
        // Drops one CR before the LF, so CRLF and LF lines give the same text.
        std::size_t stop = end;
        if (stop > m_pos && m_bytes[stop - 1] == '\r')
            --stop;
        text = std::string(m_bytes.substr(m_pos, stop - m_pos));
        m_pos = end + 1;
        return Result::Ok;
    }

    // The elements up to the line end (inList false) or up to the closing
    // parenthesis (inList true), which is consumed.
    Result items(std::vector<ImapItem>& out, int depth, bool inList)
    {
        for (;;) {
            // Blanks between elements are skipped, however many follow each other.
            while (peek() == ' ')
                ++m_pos;
            // The bytes ending before a line end or a ')' mean the response is incomplete.
            if (atEnd())
                return Result::Truncated;
            const char c = peek();
            if (c == '\r' || c == '\n') {
                if (inList)
                    return Result::Malformed; // a list left open at the line end
                if (!lineEnd())
                    return Result::Truncated; // CR as the last byte
                return Result::Ok;
            }
            if (c == ')') {
                if (!inList)
                    return Result::Malformed;
                ++m_pos;
                return Result::Ok;
            }
            ImapItem item;
            Result r = Result::Ok;
            if (c == '(') {
                // Refused before the recursion, so a long run of '(' cannot exhaust the stack: the
                // list opened at depth kMaxNesting is still read, one more level is malformed.
                if (depth + 1 > kMaxNesting)
                    return Result::Malformed;
                ++m_pos;
                item.type = ImapItem::Type::List;
                r = items(item.items, depth + 1, true);
            } else if (c == '"') {
                r = quoted(item);
            } else if (c == '{' ||
                       (c == '~' && m_pos + 1 < m_bytes.size() && m_bytes[m_pos + 1] == '{')) {
                // '~{' opens a literal for binary content; literal() skips the tilde.
                r = literal(item);
            } else {
                r = atom(item);
            }
            if (r != Result::Ok)
                return r;
            out.push_back(std::move(item));
        }
    }

    Result quoted(ImapItem& item)
    {
        item.type = ImapItem::Type::String;
        ++m_pos;
        for (;;) {
            // An unclosed quote at the end of the bytes is truncation, while a quote broken by a
            // line end is malformed.
            if (atEnd())
                return Result::Truncated;
            const char c = m_bytes[m_pos++];
            if (c == '"')
                return Result::Ok;
            if (c == '\r' || c == '\n')
                return Result::Malformed;
            if (c == '\\') {
                if (atEnd())
                    return Result::Truncated;
                item.text += m_bytes[m_pos++];
            } else {
                item.text += c;
            }
        }
    }

    // {n} (or ~{n} for binary content), its line end, then exactly n bytes.
    Result literal(ImapItem& item)
    {
        item.type = ImapItem::Type::String;
        if (peek() == '~')
            ++m_pos;
        ++m_pos; // '{'
        const std::size_t close = m_bytes.find_first_of("}\r\n", m_pos);
        if (close == std::string_view::npos)
            return Result::Truncated;
        if (m_bytes[close] != '}')
            return Result::Malformed;
        std::uint64_t size = 0;
        const char* first = m_bytes.data() + m_pos;
        const char* last = m_bytes.data() + close;
        // The count must be non-empty and digits only: "{}" and "{5x}" are malformed, and a count
        // too large for 64 bits makes from_chars fail, so it is malformed too.
        const auto [end, ec] = std::from_chars(first, last, size);
        if (ec != std::errc() || end != last || first == last)
            return Result::Malformed;
        m_pos = close + 1;
        // A '}' as the last byte, or followed only by a lone CR, means the line end has not
        // arrived yet.
        if (atEnd() || (peek() == '\r' && m_pos + 1 >= m_bytes.size()))
            return Result::Truncated;
        if (!lineEnd())
            return Result::Malformed;
        // Compared with the bytes left instead of added to m_pos, so a huge count cannot overflow.
        // Example: "{5}\r\nhello" takes exactly hello, and whatever follows continues the same
        // response.
        if (size > m_bytes.size() - m_pos)
            return Result::Truncated;
        item.text = std::string(m_bytes.substr(m_pos, static_cast<std::size_t>(size)));
        m_pos += static_cast<std::size_t>(size);
        return Result::Ok;
    }

    // Up to a space, a parenthesis, a quote or the line end; a section in
    // brackets (BODY[HEADER.FIELDS (X-KIND)]) belongs to the atom whole.
    Result atom(ImapItem& item)
    {
        item.type = ImapItem::Type::Atom;
        // Brackets are counted so that spaces and parentheses inside a section stay in the atom; a
        // ']' with no open '[' is kept as an ordinary byte.
        int brackets = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '\r' || c == '\n')
                break;
            if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"'))
                break;
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            item.text += c;
            ++m_pos;
        }
        // An open '[' at the end of the bytes may still be closed by more bytes; one open at a
        // line end never will be.
        if (brackets > 0)
            return atEnd() ? Result::Truncated : Result::Malformed;
        return Result::Ok;
    }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

std::optional<std::uint32_t> u32(const ImapItem& item)
{
    const auto n = item.number();
    // Values above 4294967295 are refused rather than cut down, so a UID never wraps.
    if (!n || *n > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

void collectPartTypes(const ImapItem& body, int depth, std::vector<std::string>& out)
{
    // Non-lists, empty lists and structures nested deeper than kMaxNesting add nothing.
    if (body.type != ImapItem::Type::List || body.items.empty() || depth > kMaxNesting)
        return;
    if (body.items.front().type == ImapItem::Type::List) {
        // Multipart: the parts, then the subtype and the extension data.
        for (const ImapItem& part : body.items) {
            // The first element that is not a list is the multipart subtype, which ends the parts.
            if (part.type != ImapItem::Type::List)
                break;
            collectPartTypes(part, depth + 1, out);
        }
        return;
    }
    if (body.items.size() < 2)
        return;
    const auto type = body.items[0].astring();
    const auto subtype = body.items[1].astring();
    // A part whose type or subtype is NIL is skipped.
    if (!type || !subtype)
        return;
    out.push_back(lowered(*type) + "/" + lowered(*subtype));
    // message/rfc822: type, subtype, parameters, id, description, encoding,
    // size, envelope, then the body structure of the enclosed message.
    if (equalsIgnoringCase(*type, "message") && equalsIgnoringCase(*subtype, "rfc822") &&
        body.items.size() > 8)
        collectPartTypes(body.items[8], depth + 1, out);
}

} // namespace

bool ImapItem::isAtom(std::string_view word) const
{
    return type == Type::Atom && equalsIgnoringCase(text, word);
}

std::optional<std::uint64_t> ImapItem::number() const
{
    // Digits only: a sign is refused, and a value beyond 64 bits makes from_chars fail, which
    // gives nothing.
    if (type != Type::Atom || text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (ec != std::errc() || end != last || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    return value;
}

std::optional<std::string> ImapItem::astring() const
{
    // A quoted "NIL" is a string and counts; only the bare atom NIL means absent.
    if (type == Type::String || (type == Type::Atom && !isNil()))
        return text;
    return std::nullopt;
}

ImapParse parseImapResponses(std::string_view bytes)
{
    ImapParse parse;
    Reader reader(bytes);
    // Runs until the bytes are used up or a response is cut short; whatever follows a truncated
    // response is left for later.
    while (!reader.atEnd()) {
        ImapResponse response;
        switch (reader.response(response)) {
        case Reader::Result::Ok:
            parse.responses.push_back(std::move(response));
            break;
        case Reader::Result::Malformed:
            ++parse.malformed;
            // A malformed line with no line end leaves nothing after it to read, so the parse is
            // also marked truncated.
            if (!reader.skipLine())
                parse.truncated = true;
            break;
        case Reader::Result::Truncated:
            parse.truncated = true;
            return parse;
        }
    }
    return parse;
}

std::optional<ImapStatus> statusOf(const ImapResponse& r)
{
    if (r.tag != "*" || r.items.size() != 3 || !r.items[0].isAtom("STATUS") ||
        r.items[2].type != ImapItem::Type::List)
        return std::nullopt;
    const auto name = r.items[1].astring();
    if (!name)
        return std::nullopt;
    ImapStatus status;
    status.mailbox = *name;
    const auto& values = r.items[2].items;
    // Reads key and value pairs; an odd key at the end and unknown keys are ignored. Example:
    // (MESSAGES 2 UIDNEXT 3) sets messages 2 and uidNext 3 and leaves the rest empty; a value that
    // is not a number leaves its field empty.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const ImapItem& key = values[i];
        const ImapItem& value = values[i + 1];
        if (key.isAtom("MESSAGES"))
            status.messages = u32(value);
        else if (key.isAtom("UIDNEXT"))
            status.uidNext = u32(value);
        else if (key.isAtom("UNSEEN"))
            status.unseen = u32(value);
        else if (key.isAtom("UIDVALIDITY"))
            status.uidValidity = u32(value);
        else if (key.isAtom("HIGHESTMODSEQ"))
            status.highestModSeq = value.number();
    }
    return status;
}

std::optional<std::vector<std::uint32_t>> searchOf(const ImapResponse& r)
{
    if (r.tag != "*" || r.items.empty() || !r.items[0].isAtom("SEARCH"))
        return std::nullopt;
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 1; i < r.items.size(); ++i) {
        if (r.items[i].type == ImapItem::Type::List)
            break; // (MODSEQ n) ends the numbers
        const auto n = u32(r.items[i]);
        // Any other element that is not a number voids the whole result: "* SEARCH 4 x" gives
        // nothing, not {4}.
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}

std::optional<ImapFetch> fetchOf(const ImapResponse& r)
{
    if (r.tag != "*" || r.items.size() != 3 || !r.items[1].isAtom("FETCH") ||
        r.items[2].type != ImapItem::Type::List)
        return std::nullopt;
    // The message sequence number comes before the word FETCH.
    const auto sequence = u32(r.items[0]);
    if (!sequence)
        return std::nullopt;
    ImapFetch fetch;
    fetch.sequence = *sequence;
    const auto& values = r.items[2].items;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const ImapItem& key = values[i];
        const ImapItem& value = values[i + 1];
        if (key.isAtom("UID")) {
            fetch.uid = u32(value);
        } else if (key.isAtom("FLAGS") && value.type == ImapItem::Type::List) {
            std::vector<std::string> flags;
            for (const ImapItem& flag : value.items)
                if (flag.type == ImapItem::Type::Atom)
                    flags.push_back(flag.text);
            fetch.flags = std::move(flags);
        } else if (key.isAtom("BODYSTRUCTURE")) {
            fetch.partTypes = partTypesOf(value);
        } else if (key.type == ImapItem::Type::Atom &&
                   equalsIgnoringCase(key.text.substr(0, 19), "BODY[HEADER.FIELDS ")) {
            if (const auto text = value.astring())
                fetch.headers = *text;
            else
                fetch.headers = std::string(); // NIL: no such header
        }
    }
    return fetch;
}

std::optional<std::string> listedMailboxOf(const ImapResponse& r)
{
    // A LIST response is the word LIST, the attribute list, the delimiter and the name, so the
    // name is the fourth item.
    if (r.tag != "*" || r.items.size() != 4 || !r.items[0].isAtom("LIST") ||
        r.items[1].type != ImapItem::Type::List)
        return std::nullopt;
    for (const ImapItem& attribute : r.items[1].items)
        if (attribute.isAtom("\\Noselect") || attribute.isAtom("\\NonExistent"))
            return std::nullopt;
    return r.items[3].astring();
}

std::optional<std::uint32_t> uidValidityOf(const ImapResponse& r)
{
    if (r.tag != "*" || r.status != "OK")
        return std::nullopt;
    // Reads the code as a data line behind the filler word X, so that the code's first word can
    // never be taken for a status word: UIDVALIDITY 1797161962 becomes the items X, UIDVALIDITY
    // and 1797161962.
    const auto parsed = parseImapResponses("* X " + r.code + "\r\n");
    if (parsed.responses.size() != 1)
        return std::nullopt;
    const auto& items = parsed.responses.front().items;
    if (items.size() != 3 || !items[1].isAtom("UIDVALIDITY"))
        return std::nullopt;
    return u32(items[2]);
}

bool hasCapability(const ImapResponse& r, std::string_view capability)
{
    // Only an untagged CAPABILITY data response is read; capabilities inside the response code of
    // an OK are not looked at here.
    if (r.tag != "*" || r.items.empty() || !r.items[0].isAtom("CAPABILITY"))
        return false;
    for (std::size_t i = 1; i < r.items.size(); ++i)
        if (r.items[i].isAtom(capability))
            return true;
    return false;
}

std::vector<std::string> partTypesOf(const ImapItem& bodyStructure)
{
    std::vector<std::string> types;
    collectPartTypes(bodyStructure, 0, types);
    return types;
}

std::optional<std::string> headerFieldValue(std::string_view headers, std::string_view name)
{
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find('\n', pos);
        if (end == std::string_view::npos)
            end = headers.size();
        std::string_view line = headers.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // the blank line ends the header
        const std::size_t colon = line.find(':');
        // Continuation lines of other fields and lines without a colon are passed over; the name
        // must equal the whole text before the colon, so X-Kind does not match X-Kind2.
        if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
            !equalsIgnoringCase(line.substr(0, colon), name))
            continue;
        std::string value(line.substr(colon + 1));
        // Folded continuation lines start with a blank.
        while (pos < headers.size() && (headers[pos] == ' ' || headers[pos] == '\t')) {
            std::size_t next = headers.find('\n', pos);
            if (next == std::string_view::npos)
                next = headers.size();
            std::string_view more = headers.substr(pos, next - pos);
            if (!more.empty() && more.back() == '\r')
                more.remove_suffix(1);
            // Each fold is joined without its line end but with its leading blank: "X-Kind: a\r\n
            // b" gives " a b", trimmed below to "a b".
            value += more;
            pos = next + 1;
        }
        const std::size_t first = value.find_first_not_of(" \t");
        // A field holding only blanks gives an empty value, unlike an absent field, which gives
        // nothing.
        if (first == std::string::npos)
            return std::string();
        const std::size_t last = value.find_last_not_of(" \t");
        return value.substr(first, last - first + 1);
    }
    return std::nullopt;
}

} // namespace agentvx
