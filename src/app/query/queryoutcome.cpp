/*
 * Turns one finished request into what the tool prints: lines for a person, a JSON object, an exit
 * code and an error text, all derived from status, request and reply without any I/O. The
 * request's first byte, its operation, is handed to the decoder for both directions, so the reply
 * is decoded for the operation that asked for it. exitCode() is the one place a status maps to a
 * code, and json() embeds that code together with problem().
 */
#include "app/query/queryoutcome.h"

#include "data/packetdecoder.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString requestText(const QByteArray& request)
{
    // An empty request has no operation byte, so 0 goes to the decoder instead of reading past the
    // end.
    return PacketDecoder::PacketToText(PacketDirection::Request, request,
                                       request.isEmpty() ? 0 : uint8_t(request[0]), false);
}

QString replyText(const QByteArray& request, const QByteArray& reply)
{
    return PacketDecoder::PacketToText(PacketDirection::Reply, reply,
                                       request.isEmpty() ? 0 : uint8_t(request[0]), false);
}

QString line(char direction, const QString& text, const QByteArray& bytes)
{
    QString shown = text;
    // Decoder texts may end in padding blanks; they are cut so the bracketed hex follows exactly
    // two spaces after the text.
    while (shown.endsWith(u' '))
        shown.chop(1);
    return QString(QLatin1Char(direction)) + u' ' + shown + QStringLiteral("  [") + hex(bytes) +
           u']';
}

const char* statusName(QueryOutcome::Status status)
{
    switch (status) {
    case QueryOutcome::Reply:
        return "reply";
    case QueryOutcome::Busy:
        return "busy";
    case QueryOutcome::Timeout:
        return "timeout";
    case QueryOutcome::CannotConnect:
        return "cannot-connect";
    case QueryOutcome::Closed:
        return "closed";
    }
    return "";
}
} // namespace

bool QueryOutcome::isBusyReply(const QByteArray& reply)
{
    // Exactly two bytes starting with 255: [ff 05] is busy, while [ff] alone or [ff 05 00] count
    // as ordinary replies.
    return reply.size() == 2 && uint8_t(reply[0]) == 255;
}

int QueryOutcome::exitCode() const
{
    switch (status) {
    case Reply:
        // The reply's first byte is its result code: [00 05 00 2a] gives 0, [03 ...] gives 1, and
        // an empty reply also gives 0.
        return !reply.isEmpty() && reply[0] != 0 ? ExitErrorReply : ExitReply;
    case Busy:
        return ExitBusy;
    case Timeout:
        return ExitTimeout;
    case CannotConnect:
        return ExitCannotConnect;
    case Closed:
        return ExitClosed;
    }
    return ExitCannotConnect;
}

QStringList QueryOutcome::lines() const
{
    QStringList out{line('>', requestText(request), request)};
    if (status == Reply)
        out << line('<', replyText(request, reply), reply);
    else if (status == Busy)
        out << line('<', QStringLiteral("busy"), reply);
    return out;
}

QString QueryOutcome::problem() const
{
    switch (status) {
    case Reply:
        return {};
    case Busy:
        return QStringLiteral("busy: the agent's link to the exchange is taken by another "
                              "request; try again");
    case Timeout:
        return QStringLiteral("no reply from %1 within %2 s").arg(where).arg(timeoutMs / 1000.0);
    case CannotConnect:
        return QStringLiteral("cannot reach %1: %2").arg(where, message);
    case Closed:
        return QStringLiteral("%1 closed the connection without a reply (this address may not "
                              "be allowed, or too many clients are connected)")
            .arg(where);
    }
    return {};
}

QByteArray QueryOutcome::json() const
{
    QJsonObject o;
    o.insert(QStringLiteral("status"), QLatin1String(statusName(status)));
    o.insert(QStringLiteral("exit"), exitCode());
    o.insert(QStringLiteral("request"),
             QJsonObject{{QStringLiteral("hex"), hex(request)},
                         {QStringLiteral("text"), requestText(request)}});
    if (status == Reply) {
        o.insert(
            QStringLiteral("reply"),
            QJsonObject{{QStringLiteral("hex"), hex(reply)},
                        {QStringLiteral("text"), replyText(request, reply)},
                        {QStringLiteral("result"), reply.isEmpty() ? 0 : int(uint8_t(reply[0]))}});
    } else if (status == Busy) {
        o.insert(QStringLiteral("reply"), QJsonObject{{QStringLiteral("hex"), hex(reply)}});
    }
    if (status != Reply)
        o.insert(QStringLiteral("message"), problem());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
