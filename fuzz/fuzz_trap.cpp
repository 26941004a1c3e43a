// The TRAP record handling on arbitrary reply payloads: the split of a record's text
// into recipient, subject and body, and the whole handling of one reply, with the mail
// library absent and the written packets recorded.
//
// The payload is handed over in a heap block of exactly its size, so that a read past
// its end stops a sanitizer build at once.
//
// Properties of the split: the recipient is the text's beginning; recipient and subject
// hold at most 39 bytes, the body at most 100; no field holds a line feed (recipient,
// subject) or a zero byte; a subject or body is only taken after a recipient line, and
// each field appears in the text where the layout puts it.
// Properties of the handling: a reply with an error code writes nothing and logs
// "Chyba čtení TRAP :<code>"; an empty or too short record writes nothing; any other
// record is cleared with exactly one 254-byte packet naming its index; a record of a
// known address type is announced on the ">602" line with its subject and recipient.
// Properties of the spool's file form: the mail of any TRAP record that is mailed (and
// so may be spooled) comes back unchanged from its file form, and any bytes that read as
// a spool file write back to the same mail.

#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/windows1250.h"
#include "data/requestbuilder.h"
#include "fuzzinput.h"
#include "link/packetsender.h"
#include "link/tcommpack.h"
#include "mail/tmail602.h"
#include "mail/trapforwarder.h"
#include "mail/trapspool.h"

#include <QLoggingCategory>
#include <QStringList>
#include <memory>

namespace {

// One log and one wrapper for the whole run: the wrapper tries to load its library once.
struct Fixture
{
    EventLog log;
    QStringList lines;
    TMail602 mail{log, QStringLiteral("/nonexistent/libagentvx.so")};

    Fixture()
    {
        QObject::connect(&log, &EventLog::lineWritten,
                         [this](const QString& line) { lines.append(line.mid(10)); });
    }
};

class RecordingPort : public PacketPort
{
public:
    QList<QByteArray> written;
    bool IsOpen() const override { return true; }
    void WritePacket(uint8_t, QByteArrayView payload) override
    {
        written.append(payload.toByteArray());
    }
};

void checkSplit(QByteArrayView text)
{
    using T = TrapForwarder;
    const T::TrapText f = T::splitTrapText(text);
    FUZZ_CHECK(f.recipient.size() < T::FieldWindow && f.subject.size() < T::FieldWindow);
    FUZZ_CHECK(f.body.size() <= T::BodyCapacity);
    for (const QByteArray* field : {&f.recipient, &f.subject, &f.body})
        FUZZ_CHECK(!field->contains('\0'));
    FUZZ_CHECK(!f.recipient.contains('\n') && !f.subject.contains('\n'));
    FUZZ_CHECK(text.startsWith(f.recipient));

    const qsizetype first = text.indexOf('\n');
    if (first < 0 || first >= T::FieldWindow) {
        FUZZ_CHECK(f.recipient.isEmpty() && f.subject.isEmpty() && f.body.isEmpty());
        return;
    }
    const qsizetype second = text.indexOf('\n', first + 1);
    if (second < 0 || second - first - 1 >= T::FieldWindow) {
        FUZZ_CHECK(f.subject.isEmpty() && f.body.isEmpty());
        return;
    }
    if (f.recipient.size() < first)
        FUZZ_CHECK(text[f.recipient.size()] == '\0');
    FUZZ_CHECK(text.sliced(first + 1).startsWith(f.subject));
    if (f.subject.size() < second - first - 1)
        FUZZ_CHECK(text[first + 1 + f.subject.size()] == '\0');
    FUZZ_CHECK(text.sliced(second + 1).startsWith(f.body));
    // A field shorter than its room ends at a zero byte or at the end of the text.
    const qsizetype bodyRoom = std::min(text.size() - second - 1, T::BodyCapacity);
    if (f.body.size() < bodyRoom)
        FUZZ_CHECK(text[second + 1 + f.body.size()] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture& fixture = *[] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        return new Fixture;
    }();
    EventLog& log = fixture.log;
    QStringList& lines = fixture.lines;
    lines.clear();

    fuzz::Input in(data, size);
    const uint8_t switches = in.byte();
    const QByteArray payload = in.rest();
    const size_t n = size_t(payload.size());
    const std::unique_ptr<char[]> exact(new char[n ? n : 1]);
    std::copy(payload.begin(), payload.end(), exact.get());
    const QByteArrayView bytes(exact.get(), qsizetype(n));

    if (n >= size_t(TrapForwarder::TextOffset)) {
        checkSplit(bytes.sliced(TrapForwarder::TextOffset));
        const auto f = TrapForwarder::splitTrapText(bytes.sliced(TrapForwarder::TextOffset));
        const TrapMail mail{f.recipient, uint8_t(bytes[3]), f.subject, f.body};
        if (!TrapForwarder::addressTypeName(mail.addressType).isEmpty()) // mailed, or spooled
            FUZZ_CHECK(TrapMail::decoded(mail.encoded()) == mail);
    }
    if (const std::optional<TrapMail> read = TrapMail::decoded(bytes))
        FUZZ_CHECK(TrapMail::decoded(read->encoded()) == read);

    log.switches().Com_In = switches & 1;
    log.switches().Com_PureIn = switches & 2;
    log.switches().Com_LocOut = switches & 4;
    RecordingPort port;
    LinkControl link;
    PacketSender sender(log, port, link);
    TrapForwarder forwarder(log, fixture.mail, sender);
    forwarder.OnTrapReply(bytes);

    const uint8_t result = n > 0 ? uint8_t(bytes[0]) : 0;
    const uint8_t type = n > 3 ? uint8_t(bytes[3]) : 0;
    if (result != 0) {
        FUZZ_CHECK(port.written.isEmpty());
        FUZZ_CHECK(lines.contains(QStringLiteral("<COM Chyba čtení TRAP :%1").arg(result)));
        return 0;
    }
    if (type == 0) {
        FUZZ_CHECK(port.written.isEmpty());
        return 0;
    }
    FUZZ_CHECK(port.written.size() == 1);
    FUZZ_CHECK(port.written.first() == RequestBuilder::BuildTrapClear(uint8_t(bytes[2])));
    FUZZ_CHECK(port.written.first().size() == 254);
    if (!TrapForwarder::addressTypeName(type).isEmpty()) {
        const auto f = TrapForwarder::splitTrapText(bytes.sliced(TrapForwarder::TextOffset));
        FUZZ_CHECK(lines.contains(QStringLiteral(">602 Mail: ") + fromWindows1250(f.subject) +
                                  QStringLiteral(" to ") + fromWindows1250(f.recipient)));
    }
    return 0;
}
