// The mail library's reader of IMAP responses and its folder names, on any bytes.
//
// Properties:
// - reading ends and never reads outside the input, also for literals of any size and
//   lists nested beyond the bound;
// - reading stops only at the end: a prefix of the input (cut anywhere) gives exactly the
//   first responses of the whole, and nothing malformed, when the whole was well formed;
// - the readers of STATUS, SEARCH, FETCH, LIST, the response codes and BODYSTRUCTURE
//   take any response;
// - modified UTF-7 made from any text reads back, and is what it makes again.

#include "fuzzinput.h"
#include "imap/imapmailboxes.h"
#include "imap/imapresponse.h"

#include <string>
#include <string_view>

namespace {

bool sameItems(const std::vector<agentvx::ImapItem>& a, const std::vector<agentvx::ImapItem>& b);

bool sameItem(const agentvx::ImapItem& a, const agentvx::ImapItem& b)
{
    return a.type == b.type && a.text == b.text && sameItems(a.items, b.items);
}

bool sameItems(const std::vector<agentvx::ImapItem>& a, const std::vector<agentvx::ImapItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameItem(a[i], b[i]))
            return false;
    return true;
}

bool sameResponse(const agentvx::ImapResponse& a, const agentvx::ImapResponse& b)
{
    return a.tag == b.tag && a.status == b.status && a.code == b.code && a.text == b.text &&
           sameItems(a.items, b.items);
}

void readEverything(const agentvx::ImapResponse& r)
{
    (void)agentvx::statusOf(r);
    (void)agentvx::searchOf(r);
    (void)agentvx::listedMailboxOf(r);
    (void)agentvx::uidValidityOf(r);
    (void)agentvx::hasCapability(r, "CONDSTORE");
    if (const auto fetch = agentvx::fetchOf(r); fetch && fetch->headers)
        (void)agentvx::headerFieldValue(*fetch->headers, "X-Kind");
    for (const auto& item : r.items)
        (void)agentvx::partTypesOf(item);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const size_t cut = size_t(in.u16());
    const QByteArray rest = in.rest();
    const std::string_view bytes(rest.constData(), size_t(rest.size()));

    const agentvx::ImapParse whole = agentvx::parseImapResponses(bytes);
    for (const auto& r : whole.responses)
        readEverything(r);

    if (whole.malformed == 0 && !bytes.empty()) {
        const agentvx::ImapParse prefix =
            agentvx::parseImapResponses(bytes.substr(0, cut % (bytes.size() + 1)));
        FUZZ_CHECK(prefix.malformed == 0);
        FUZZ_CHECK(prefix.responses.size() <= whole.responses.size());
        for (size_t i = 0; i < prefix.responses.size(); ++i)
            FUZZ_CHECK(sameResponse(prefix.responses[i], whole.responses[i]));
    }

    const std::string encoded = agentvx::toModifiedUtf7(bytes);
    const auto decoded = agentvx::fromModifiedUtf7(encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(agentvx::toModifiedUtf7(*decoded) == encoded);
    (void)agentvx::fromModifiedUtf7(bytes);
    return 0;
}
