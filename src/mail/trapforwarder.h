#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

class EventLog;
class PacketSender;
class TMail602;
class TrapSpool;

// Forwards the exchange's TRAP records through the mail library and clears each record
// on the exchange, all within the handling of one TRAP query reply.
class TrapForwarder
{
public:
    // TRAP reply payload: result code, object code, record index, address type, text.
    static constexpr qsizetype TextOffset = 4;
    // Recipient and subject end at a line feed within the first 40 bytes of their part
    // of the text (39 bytes and the line feed); the body takes at most 100 bytes.
    static constexpr qsizetype FieldWindow = 40;
    static constexpr qsizetype BodyCapacity = 100;

    struct TrapText
    {
        QByteArray recipient;
        QByteArray subject;
        QByteArray body;
        bool operator==(const TrapText&) const = default;
    };

    // With a spool that is switched on, a TRAP whose mail the library does not take
    // (not ready, or refused) is kept there before its record is cleared, and sent by
    // retrySpooled later.
    TrapForwarder(EventLog& log, TMail602& mail, PacketSender& sender, TrapSpool* spool = nullptr);

    // The reply to a TRAP query: an error is logged; an empty record only shown; a
    // record of a known address type is logged, mailed and cleared; one of another
    // type only cleared. A reply too short to hold an address type counts as empty.
    void OnTrapReply(QByteArrayView payload);

    // Offers the spooled TRAP mails to the library again, oldest first, until it
    // refuses one. Nothing while the library is not ready.
    void retrySpooled();

    // Recipient, subject and body from a TRAP text; a zero byte ends a field early and
    // nothing beyond the end of text is read.
    static TrapText splitTrapText(QByteArrayView text);
    // Log name of an address type code; empty for a code that is not one of the six.
    static QString addressTypeName(uint8_t code);

    // The TRAP records since the start: received from the exchange (of any address
    // type), mailed (the library took them, at once or from the spool later), and kept
    // in the spool because the library did not take them.
    struct Counts
    {
        quint64 received = 0;
        quint64 forwarded = 0;
        quint64 spooled = 0;
    };
    const Counts& counts() const { return m_counts; }

private:
    void sendClearing(uint8_t index, const QString& text);
    void spool(QByteArrayView recipient, uint8_t type, QByteArrayView subject, QByteArrayView body);

    EventLog& m_log;
    TMail602& m_mail;
    PacketSender& m_sender;
    TrapSpool* m_spool;
    Counts m_counts;
};
