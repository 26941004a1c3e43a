/*
 * Asks the exchange for its extension numbers and checks the answer. load logs the request (only
 * while the link has no errors), shows it and hands it to the sender; takeReply accepts only a
 * reply whose first byte is 0 and which is longer than three bytes, and only then fills the
 * extension table.
 */
#include "agent/extensionnumbers.h"

#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/logtags.h"
#include "data/extensiontable.h"
#include "data/requestbuilder.h"
#include "link/packetsender.h"
#include "link/pendingrequest.h"

namespace {
const QString LocTag = LogTag::Numbers;
const QString LoadingText = QStringLiteral("Načtení čísel vnitřních linek");
} // namespace

ExtensionNumbers::ExtensionNumbers(EventLog& log, LinkControl& link, PacketSender& sender,
                                   ExtensionTable& extensions)
    : m_log(log), m_link(link), m_sender(sender), m_extensions(extensions)
{
}

void ExtensionNumbers::load()
{
    // Retries during an outage would flood the log: only the first attempt is logged.
    if (m_link.errorCount() == 0)
        m_log.WriteLog(LocTag, LoadingText);
    m_log.ShowStatus(LocTag, LoadingText);
    m_sender.sendRequest(pkNumbersQuery, RequestBuilder::BuildNumbersQuery(), LoadingText);
}

bool ExtensionNumbers::takeReply(QByteArrayView reply)
{
    // The Com_In switch decides only whether the outcome is logged; the result returned is the
    // same either way.
    const bool comIn = m_log.switches().Com_In;
    // An empty reply reads as result 0, so it fails on the size check below: a three-byte reply
    // {0, a, b} returns false and logs error 0.
    const int result = reply.isEmpty() ? 0 : uint8_t(reply[0]);
    // A reply of the header alone carries no numbers: reported as error 0.
    if (result != 0 || reply.size() <= 3) {
        if (comIn)
            m_log.WriteLog(LogTag::FromExchange,
                           QStringLiteral("Chyba načtení čísel vnitřních linek:") +
                               QString::number(result));
        return false;
    }
    m_extensions.FillNumbers(reply);
    if (comIn)
        m_log.WriteLog(LogTag::FromExchange, QStringLiteral("Načtena čísla vnitřních linek"));
    return true;
}
