/*
 * Logs the exchange's reply to a mailbox write: a nonzero first byte as an error with its code,
 * zero only under Com_PureIn.
 */
#include "mail/mailboxwritereply.h"

#include "core/eventlog.h"
#include "core/logtags.h"

void OnMailboxWriteReply(EventLog& log, QByteArrayView payload)
{
    // An empty reply carries no result code and is ignored.
    if (payload.isEmpty())
        return;
    const int result = uint8_t(payload[0]);
    if (result != 0)
        log.WriteLog(LogTag::FromExchange, QStringLiteral("Chyba zápisu zpráv:%1").arg(result));
    else if (log.switches().Com_PureIn)
        log.WriteLog(LogTag::FromExchange, QStringLiteral("Zápis zpráv"));
}
