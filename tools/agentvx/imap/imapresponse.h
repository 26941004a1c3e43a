// The IMAP server's responses, read from the bytes the server sent (RFC 3501,
// section 7 and the grammar of section 9). Pure: no I/O, so that it can be fed
// any bytes. libcurl runs the dialogue (connection, TLS, login, tags); it hands
// the raw response lines of a command to us, literals included, and this reads
// what the mailbox poll needs from them: STATUS, SEARCH, FETCH (UID, FLAGS,
// BODYSTRUCTURE, header fields), LIST and the response codes of OK/NO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentvx {

// One element of a response: an atom (also numbers, NIL, flags such as \Seen,
// and a fetch item with its section such as BODY[HEADER.FIELDS (X-KIND)]), a
// string (quoted or literal, its bytes as sent), or a parenthesised list.
struct ImapItem
{
    enum class Type : std::uint8_t { Atom, String, List };
    Type type = Type::Atom;
    std::string text;
    std::vector<ImapItem> items;

    bool isAtom(std::string_view word) const; // without regard to case
    bool isNil() const { return isAtom("NIL"); }
    // The value of an atom made of digits only, when it fits 64 bits.
    std::optional<std::uint64_t> number() const;
    // An atom or a string: mailbox names and the strings of BODYSTRUCTURE.
    std::optional<std::string> astring() const;
};

struct ImapResponse
{
    std::string tag; // "*" for untagged data, "+" for a continuation, else the command's tag
    // OK, NO, BAD, BYE or PREAUTH (upper case) for a status response, else empty.
    std::string status;
    std::string code; // the response code inside [ ] after the status, without the brackets
    std::string text; // the human-readable text of a status response
    // Data responses: every element after the tag ("3", "FETCH", (...)); a
    // status response leaves this empty.
    std::vector<ImapItem> items;
};

struct ImapParse
{
    std::vector<ImapResponse> responses;
    // Lines that could not be read (skipped up to their end), and whether the
    // bytes ended inside a response (a line without its end, a literal cut short).
    int malformed = 0;
    bool truncated = false;
};

// Every complete response in the bytes, in order. Line ends are CRLF or LF.
// Lists nest at most kMaxNesting deep; a deeper line counts as malformed.
ImapParse parseImapResponses(std::string_view bytes);
constexpr int kMaxNesting = 64;

// ---- what the poll reads from the responses -----------------------------------

struct ImapStatus
{
    std::string mailbox; // as the server names it (modified UTF-7)
    std::optional<std::uint32_t> messages, uidNext, unseen, uidValidity;
    std::optional<std::uint64_t> highestModSeq;
};

// "* STATUS mailbox (MESSAGES 2 UIDNEXT 3 ...)"
std::optional<ImapStatus> statusOf(const ImapResponse& response);

// "* SEARCH 4 7 9": the numbers; nothing for another response. A SEARCH with
// no numbers gives an empty list.
std::optional<std::vector<std::uint32_t>> searchOf(const ImapResponse& response);

struct ImapFetch
{
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    // BODYSTRUCTURE: the "type/subtype" of every part, lower case, in order.
    std::optional<std::vector<std::string>> partTypes;
    // BODY[HEADER.FIELDS (...)]: the header lines as sent.
    std::optional<std::string> headers;
};

// "* 3 FETCH (UID 7 FLAGS (\Seen) ...)"
std::optional<ImapFetch> fetchOf(const ImapResponse& response);

// "* LIST (\HasNoChildren) "/" name": the name (modified UTF-7), unless the
// mailbox cannot be selected (\Noselect, \NonExistent).
std::optional<std::string> listedMailboxOf(const ImapResponse& response);

// "* OK [UIDVALIDITY 1797161962] ...": the UIDVALIDITY of the selected mailbox.
std::optional<std::uint32_t> uidValidityOf(const ImapResponse& response);

// "* CAPABILITY IMAP4rev1 CONDSTORE ...": whether the named capability is listed.
bool hasCapability(const ImapResponse& response, std::string_view capability);

// The "type/subtype" of every part of a BODYSTRUCTURE, lower case, nested
// messages (message/rfc822) included; at most kMaxNesting deep.
std::vector<std::string> partTypesOf(const ImapItem& bodyStructure);

// The value of the first header field of that name (without regard to case)
// among header lines, unfolded and trimmed.
std::optional<std::string> headerFieldValue(std::string_view headers, std::string_view name);

} // namespace agentvx
