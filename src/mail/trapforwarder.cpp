/*
 * Handles the exchange's reply to a TRAP query. It reads the result code, record index and address
 * type, splits the record's text into recipient, subject and body, hands the mail to TMail602 and
 * sends the clearing packet for the record through PacketSender. When a TrapSpool is given and
 * switched on, a mail the library did not take is kept there before the clearing goes out, and
 * retrySpooled offers the kept mails again later. Counts of received, forwarded and spooled
 * records add up over the object's life.
 */
#include "mail/trapforwarder.h"

#include "core/eventlog.h"
#include "core/logtags.h"
#include "core/windows1250.h"
#include "data/requestbuilder.h"
#include "link/packetsender.h"
#include "mail/agentvxabi.h"
#include "mail/tmail602.h"
#include "mail/trapspool.h"

namespace {

// A field of the TRAP text ends at its first zero byte.
QByteArray untilZero(QByteArrayView field)
{
    // Without a zero byte the whole field is kept; a zero byte at position 0 leaves the field
    // empty.
    const qsizetype zero = field.indexOf('\0');
    return (zero < 0 ? field : field.first(zero)).toByteArray();
}

// Position of the first line feed in text[from, from + window), or -1.
qsizetype lineFeedWithin(QByteArrayView text, qsizetype from, qsizetype window)
{
    // The window is clipped to the text, so a start at or past the end runs no loop and yields -1.
    const qsizetype end = std::min(text.size(), from + window);
    for (qsizetype i = from; i < end; ++i) {
        if (text[i] == '\n')
            return i;
    }
    return -1;
}

} // namespace

TrapForwarder::TrapForwarder(EventLog& log, TMail602& mail, PacketSender& sender, TrapSpool* spool)
    : m_log(log), m_mail(mail), m_sender(sender), m_spool(spool)
{
}

QString TrapForwarder::addressTypeName(uint8_t code)
{
    switch (code) {
    case 'L':
        return QStringLiteral("M602-Lokální");
    case 'V':
        return QStringLiteral("M602-Vnější");
    case 'Q':
        return QStringLiteral("SMS");
    case 'I':
        return QStringLiteral("Internet");
    case 'F':
        return QStringLiteral("FAX");
    case 'Z':
        return QStringLiteral("ZModem");
    default:
        return {};
    }
}

TrapForwarder::TrapText TrapForwarder::splitTrapText(QByteArrayView text)
{
    TrapText fields;
    // Example: "ab\nsubj\nhello" gives first = 2 and recipient "ab"; the second search starts at 3
    // and finds 7, so the subject is the 4 bytes from 3, "subj", and the body starts at 8. With no
    // line feed among the first 40 bytes all three fields stay empty; with none in the 40 bytes
    // after the first, only the recipient is filled.
    const qsizetype first = lineFeedWithin(text, 0, FieldWindow);
    if (first < 0)
        return fields;
    fields.recipient = untilZero(text.first(first));
    const qsizetype second = lineFeedWithin(text, first + 1, FieldWindow);
    if (second < 0)
        return fields;
    fields.subject = untilZero(text.sliced(first + 1, second - first - 1));
    const QByteArrayView rest = text.sliced(second + 1);
    // The body is cut to 100 bytes before the zero byte is looked for, so a zero beyond byte 100
    // has no effect.
    fields.body = untilZero(rest.first(std::min(rest.size(), BodyCapacity)));
    return fields;
}

void TrapForwarder::OnTrapReply(QByteArrayView payload)
{
    // An empty payload reads as result 0 and then, lacking byte 3, as type 0, so it ends as an
    // empty record.
    const uint8_t result = payload.isEmpty() ? 0 : uint8_t(payload[0]);
    if (result != 0) {
        m_log.WriteLog(LogTag::FromExchange, QStringLiteral("Chyba čtení TRAP :%1").arg(result));
        return;
    }
    const uint8_t type = payload.size() > 3 ? uint8_t(payload[3]) : 0;
    if (type == 0) {
        const QString none = QStringLiteral("Žádný TRAP");
        m_log.ShowStatus(LogTag::FromExchange, none);
        if (m_log.switches().Com_PureIn)
            m_log.WriteLog(LogTag::FromExchange, none);
        return;
    }
    // Counted before the type is checked, so records of an unknown address type count as received
    // too.
    ++m_counts.received;
    // A non-zero type means the payload has at least four bytes, so byte 2 is within it.
    const uint8_t index = uint8_t(payload[2]);
    const QString typeName = addressTypeName(type);
    if (typeName.isEmpty()) {
        // A record of an unknown type is still cleared on the exchange, but nothing is mailed or
        // spooled.
        sendClearing(index, QStringLiteral("Potvrzení TRAP ?"));
        return;
    }

    // With a payload of exactly four bytes the slice is empty and every field comes out empty.
    const TrapText fields = splitTrapText(payload.sliced(TextOffset));
    const QString recipient = fromWindows1250(fields.recipient);
    if (m_log.switches().Com_In)
        m_log.WriteLog(LogTag::FromExchange,
                       QStringLiteral("TRAP: ") + typeName + QStringLiteral(" to ") + recipient);
    m_log.WriteLog(LogTag::ToMail, QStringLiteral("Mail: ") + fromWindows1250(fields.subject) +
                                       QStringLiteral(" to ") + recipient);
    // The record is cleared whatever the library answers. With the spool on, a mail
    // the library did not take is on disk before the clearing goes out.
    const std::optional<int32_t> r =
        m_mail.SendMail(fields.recipient, type, fields.subject, fields.body, AVX_FLAG_TRAP);
    // Only an answer of 0 counts as forwarded; a library that is not ready gives no value at all.
    if (r == std::optional<int32_t>(0))
        ++m_counts.forwarded;
    // value_or(-1) makes the not-ready case (no value) spool just like a refusal. Spooling comes
    // before sendClearing so the mail is kept before its record is cleared on the exchange.
    if (m_spool && m_spool->enabled() && r.value_or(-1) != 0)
        spool(fields.recipient, type, fields.subject, fields.body);
    sendClearing(index, QStringLiteral("Potvrzení TRAP"));
}

void TrapForwarder::spool(QByteArrayView recipient, uint8_t type, QByteArrayView subject,
                          QByteArrayView body)
{
    const TrapMail mail{recipient.toByteArray(), type, subject.toByteArray(), body.toByteArray()};
    ++m_counts.spooled; // kept either way: on disk, or in memory when the file failed
    if (m_spool->keep(mail)) {
        m_log.WriteLog(LogTag::ToMail,
                       QStringLiteral("TRAP uložen k pozdějšímu odeslání do složky ") +
                           m_spool->folder());
    } else {
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba zápisu TRAP do složky ") +
                                          m_spool->folder() +
                                          QStringLiteral(", TRAP ponechán v paměti"));
    }
}

void TrapForwarder::retrySpooled()
{
    // While the library is not ready nothing is offered, and the writeUnwritten step that retry
    // runs is not reached either.
    if (!m_spool || m_spool->isEmpty() || !m_mail.LibraryReady())
        return;
    const TrapSpool::RetryResult result = m_spool->retry([this](const TrapMail& mail) {
        return m_mail.SendMail(mail.recipient, mail.addressType, mail.subject, mail.body,
                               AVX_FLAG_TRAP) == std::optional<int32_t>(0);
    });
    // Every mail in result.sent was taken by the library, so each adds to forwarded; spooled is
    // never lowered.
    m_counts.forwarded += quint64(result.sent.size());
    for (const TrapMail& mail : result.sent)
        m_log.WriteLog(LogTag::ToMail, QStringLiteral("Mail ze složky: ") +
                                           fromWindows1250(mail.subject) + QStringLiteral(" to ") +
                                           fromWindows1250(mail.recipient));
    // Such a file would be sent once more at the next start.
    for (const QString& file : result.undeletedFiles)
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba odstranění souboru ") + file);
}

void TrapForwarder::sendClearing(uint8_t index, const QString& text)
{
    m_sender.SendPacket(LogTag::ToExchange, text, RequestBuilder::BuildTrapClear(index));
}
