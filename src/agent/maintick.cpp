/*
 * Runs the agent's polling one tick at a time. tick acts only with the port open and no other tick
 * running, then by link state: idle performs the scheduled action, waiting counts toward a
 * time-out, and unreachable counts down the pause. Every scheduled action ends with actionTaken,
 * including those dropped first because they need no request.
 */
#include "agent/maintick.h"

#include "agent/extensionnumbers.h"
#include "core/actionqueue.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "core/logtags.h"
#include "data/extensiontable.h"
#include "data/packetdecoder.h"
#include "link/packetsender.h"
#include "link/pendingrequest.h"

MainTick::MainTick(EventLog& log, LinkControl& link, PacketSender& sender,
                   ExtensionTable& extensions, ExtensionNumbers& numbers,
                   std::function<bool()> portOpen, MailHooks mail)
    : m_log(log), m_link(link), m_sender(sender), m_extensions(extensions), m_numbers(numbers),
      m_portOpen(std::move(portOpen)), m_mail(std::move(mail))
{
}

void MainTick::tick()
{
    // With the port closed nothing is counted: a closed port is not an outage.
    if (!m_portOpen())
        return;
    // A nested event loop inside an action (a message box, say) may deliver the
    // next tick before this one ends; that tick does nothing.
    if (TickGuard)
        return;
    // The Release object clears the guard in its destructor, so the flag drops even when an action
    // throws; without it every later tick would return at once.
    TickGuard = true;
    struct Release
    {
        bool& flag;
        ~Release() { flag = false; }
    } release{TickGuard};

    switch (m_link.state()) {
    case LinkState::Idle:
        performScheduledAction();
        break;
    case LinkState::Waiting:
        countWaiting();
        break;
    case LinkState::Unreachable:
        countPause();
        break;
    }
}

void MainTick::performScheduledAction()
{
    switch (m_link.actions().ScheduledAction) {
    case ReadMailboxes:
        readMailboxes();
        break;
    case QueryTrap:
        sendQuery(pkTrapQuery, m_requests.BuildTrapQuery(), LogTag::TrapPoll,
                  QStringLiteral("Dotaz na TRAP"));
        break;
    case LoadNumbers:
        m_numbers.load();
        break;
    case QueryLineStatus:
        sendQuery(pkLineStatus, RequestBuilder::BuildLineStatusQuery(), LogTag::LineStatusPoll,
                  QStringLiteral("Dotaz na stav linek"));
        break;
    // An action this switch does not know is dropped, and actionTaken below still runs for it.
    default:
        m_link.dropScheduledAction();
        break;
    }
    m_link.actionTaken();
}

void MainTick::readMailboxes()
{
    m_log.ShowStatus(LogTag::MailboxPoll, QStringLiteral("Čtení schránek"));
    // Without a readMailboxChanges hook no write is ever due, and the action is dropped like one
    // with no changes.
    const bool due = m_mail.readMailboxChanges && m_mail.readMailboxChanges(m_extensions);
    const bool extent = m_log.switches().Extent;
    if (!due) {
        if (extent)
            m_log.WriteLog(LogTag::FromMail, QStringLiteral("Nejsou změny ve schránkách"));
        m_link.dropScheduledAction();
        return;
    }
    ++m_counts.mailboxWrites;
    const QString text = QStringLiteral("Změny ve schránkách");
    const QByteArray packet = RequestBuilder::BuildMessagesWrite(m_extensions);
    // With Extent on, the log shows the decoded packet instead of the short text.
    if (extent)
        m_log.WriteLog(LogTag::FromMail,
                       PacketDecoder::PacketToText(PacketDirection::Request, packet, 1, true));
    else
        m_log.WriteLog(LogTag::FromMail, text);
    m_sender.sendRequest(pkMailboxWrite, packet, text);
}

void MainTick::sendQuery(unsigned char kind, const QByteArray& query, const QString& statusTag,
                         const QString& text)
{
    m_log.ShowStatus(statusTag, text);
    m_sender.sendRequest(kind, query, text);
}

void MainTick::countWaiting()
{
    if (!m_link.waitingTick())
        return;
    ++m_counts.timeouts;
    // A time-out with any other outcome is counted only in timeouts; only one that makes the link
    // unreachable begins an outage.
    if (m_link.timedOut() != TimeoutOutcome::Unreachable)
        return;
    ++m_counts.unreachable;
    m_log.WriteLog(LogTag::Error, QStringLiteral("Ústředna není dostupná"));
    if (m_mail.announceOutage)
        m_mail.announceOutage();
}

void MainTick::countPause()
{
    // pauseOver is called only on the tick at which pauseTick reports the pause has run out.
    if (m_link.pauseTick())
        m_link.pauseOver();
}
