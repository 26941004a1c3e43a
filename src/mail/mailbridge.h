#pragma once

#include "mail/tmail602.h"
#include "mail/trapforwarder.h"
#include "mail/trapspool.h"

#include <QString>

class EventLog;
class PacketDispatcher;
class PacketSender;
class ExtensionTable;
struct MailSettings;
struct TrapSettings;

// Everything the agent does with mail: the mail library, the spool of TRAP mails it did
// not take, and the forwarding of the exchange's TRAP records. The library is loaded when
// the bridge is built and started with the [M602] settings by start().
class MailBridge
{
public:
    // spoolFolder: where TRAP mails wait (empty: nowhere). traps: the [Trapy] settings in
    // force, read at every status message.
    MailBridge(EventLog& log, const QString& libraryFile, const QString& spoolFolder,
               PacketSender& sender, const TrapSettings& traps);
    MailBridge(const MailBridge&) = delete;
    MailBridge& operator=(const MailBridge&) = delete;

    // The replies to TRAP queries and mailbox writes, and the notice that the exchange
    // answers again after an outage.
    void registerRoutes(PacketDispatcher& dispatcher);

    // Initialises the library with settings, then logs what the spool holds and whether
    // the library is ready.
    void start(const MailSettings& settings);
    bool ready() const { return m_mail.LibraryReady(); }
    const TrapForwarder::Counts& trapCounts() const { return m_traps.counts(); }
    // TRAP mails waiting in the spool for the library.
    qsizetype spooledTraps() const { return m_spool.size(); }

    // Brings the mailbox counters in extensions up to date; true when a write is due:
    // after changes, and while the exchange has not answered the last write.
    bool readMailboxChanges(ExtensionTable& extensions);
    // The exchange became unreachable.
    void announceOutage();
    // Offers the spooled TRAP mails to the library again.
    void retrySpooled() { m_traps.retrySpooled(); }

    // The run ends: what the spool holds stays in its folder for the next start, and the
    // library is shut down (it is unloaded with the bridge).
    void shutdown();

private:
    EventLog& m_log;
    const TrapSettings& m_trapSettings;
    TMail602 m_mail;
    TrapSpool m_spool;
    TrapForwarder m_traps;
    // A write of the counters went out and no reply has come: the library's transfer was
    // confirmed when the counters were taken, so without this a write lost on the line
    // would leave the exchange's counters wrong until the next change in a mailbox.
    bool m_writeUnanswered = false;
};
