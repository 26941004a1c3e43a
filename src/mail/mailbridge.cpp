/*
 * Ties the mail library, the TRAP spool and the TRAP forwarder to the exchange's packets.
 * registerRoutes hooks up the replies and the restoration notice. start initialises the library
 * and logs what the spool holds. readMailboxChanges and the mailbox write route share
 * m_writeUnanswered, which keeps a counter write due until the exchange answers it. shutdown gives
 * the spool's unwritten mails one more try before the library is shut down.
 */
#include "mail/mailbridge.h"

#include "core/eventlog.h"
#include "core/logtags.h"
#include "core/mailsettings.h"
#include "link/packetdispatcher.h"
#include "link/pendingrequest.h"
#include "mail/mailboxwritereply.h"

// Members are built in declaration order, so m_spool exists before m_traps is handed its address.
MailBridge::MailBridge(EventLog& log, const QString& libraryFile, const QString& spoolFolder,
                       PacketSender& sender, const TrapSettings& traps)
    : m_log(log), m_trapSettings(traps), m_mail(log, libraryFile), m_spool(spoolFolder),
      m_traps(log, m_mail, sender, &m_spool)
{
}

void MailBridge::registerRoutes(PacketDispatcher& dispatcher)
{
    dispatcher.setRoute(pkTrapQuery, [this](const PendingRequest&, QByteArray& payload,
                                            const LogText&) { m_traps.OnTrapReply(payload); });
    dispatcher.setRoute(pkMailboxWrite,
                        [this](const PendingRequest&, QByteArray& payload, const LogText&) {
                            // A refusal is answered too: it is logged and not repeated.
                            m_writeUnanswered = false;
                            OnMailboxWriteReply(m_log, payload);
                        });
    // The ComOn text and recipient are taken from the trap settings in force when the notice
    // arrives.
    dispatcher.setRestorationNotice([this] { m_mail.SendStatusMessage(smComOn, m_trapSettings); });
}

void MailBridge::start(const MailSettings& settings)
{
    m_mail.Initialize(settings);
    for (const QString& file : m_spool.unreadableFiles())
        m_log.WriteLog(LogTag::Error, QStringLiteral("Vadný záznam TRAP: ") + file);
    if (!m_spool.isEmpty())
        m_log.WriteLog(LogTag::Ok,
                       QStringLiteral("TRAP čekající na odeslání: %1").arg(m_spool.size()));
    if (m_mail.LibraryReady())
        m_log.WriteLog(LogTag::Ok, QStringLiteral("Inicializace Mail602"));
    else {
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba při inicializaci Mail602"));
        m_log.writeReason(m_mail.notReadyReason());
    }
}

bool MailBridge::readMailboxChanges(ExtensionTable& extensions)
{
    const bool changed = m_mail.ReadMailboxChanges(extensions);
    // For example, no changes but the last write unanswered still returns true, and the write is
    // repeated on every call until the reply route clears the flag.
    if (!changed && !m_writeUnanswered)
        return false;
    m_writeUnanswered = true;
    return true;
}

void MailBridge::announceOutage()
{
    m_mail.SendStatusMessage(smComOff, m_trapSettings);
}

void MailBridge::shutdown()
{
    // Mails the spool could not write to its folder get one more try; those still in
    // memory only are reported.
    m_spool.writeUnwritten();
    // Only what is still unwritten after the retry is counted as lost.
    if (const qsizetype lost = m_spool.unwrittenCount())
        m_log.WriteLog(LogTag::Error,
                       QStringLiteral("TRAP neuložené do složky a ztracené: %1").arg(lost));
    m_mail.Shutdown();
}
