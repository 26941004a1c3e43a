#include "agent/pollschedule.h"

#include "core/agentsettings.h"
#include "core/errorreporter.h"
#include "core/linkcontrol.h"
#include "link/packetdispatcher.h"
#include "link/pendingrequest.h"

#include <algorithm>

namespace {
// Interval 0 (or less) means the timer never runs; QTimer would fire continuously.
void enableTimer(QTimer& timer)
{
    if (timer.interval() > 0 && !timer.isActive())
        timer.start();
}
} // namespace

PollSchedule::PollSchedule(EventLog& log, LinkControl& link, PacketSender& sender,
                           ExtensionTable& extensions, std::function<bool()> portOpen,
                           MailHooks mail, std::function<void()> trapPoll)
    : m_link(link), m_portOpen(portOpen), m_numbers(log, link, sender, extensions),
      m_tick(log, link, sender, extensions, m_numbers, std::move(portOpen), std::move(mail)),
      m_trapPoll(std::move(trapPoll))
{
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer3.setObjectName(QStringLiteral("Timer3"));
    Timer4.setObjectName(QStringLiteral("Timer4"));

    // The first tick with the port open asks for the extension numbers.
    m_link.postAction(LoadNumbers);

    QObject::connect(&Timer1, &QTimer::timeout, &Timer1, [this] { post(ReadMailboxes); });
    QObject::connect(&Timer2, &QTimer::timeout, &Timer2, [this] {
        post(QueryTrap);
        ErrorReporter::runGuarded(m_trapPoll);
    });
    QObject::connect(&Timer4, &QTimer::timeout, &Timer4, [this] { post(QueryLineStatus); });
    QObject::connect(&Timer3, &QTimer::timeout, &Timer3, [this] {
        ErrorReporter::runGuarded([this] {
            m_tick.tick();
            // A wait that timed out left the link idle: a held request need not wait for
            // another client's read. A due action keeps its place at the next tick.
            if (m_sendHeld)
                m_sendHeld();
        });
    });
}

bool PollSchedule::actionDue() const
{
    return m_link.actions().ScheduledAction != NoAction && Timer3.isActive() && m_portOpen();
}

void PollSchedule::post(uint8_t action)
{
    m_link.postAction(action);
    // On an idle link the action goes out now rather than at the next tick: while it is
    // due, client requests are held or refused, so a wait for the tick would turn clients
    // away from a link that nobody uses.
    if (m_link.state() == LinkState::Idle)
        ErrorReporter::runGuarded([this] { serveIdleLink(); });
}

void PollSchedule::serveIdleLink()
{
    // An action that needs no request (no mailbox changes) makes the next one current,
    // so a few may be looked at; the queue holds at most five.
    for (int i = 0; i < 5 && m_link.state() == LinkState::Idle && actionDue(); ++i)
        m_tick.performScheduledAction();
    if (m_sendHeld)
        m_sendHeld();
}

void PollSchedule::setPeriods(const AgentSettings& settings)
{
    Timer3.setInterval(std::max(0, settings.Interval));
    Timer1.setInterval(std::max(0, settings.MSGInterval));
    Timer2.setInterval(std::max(0, settings.TrapInterval));
    Timer4.setInterval(std::max(0, settings.ANInterval));
}

void PollSchedule::registerRoutes(PacketDispatcher& dispatcher)
{
    dispatcher.setRoute(pkNumbersQuery,
                        [this](const PendingRequest&, QByteArray& payload, const LogText&) {
                            if (m_numbers.takeReply(payload))
                                numbersLoaded();
                        });
}

void PollSchedule::start(bool pollMailboxes)
{
    m_pollMailboxes = pollMailboxes;
    enableTimer(Timer3);
}

void PollSchedule::numbersLoaded()
{
    if (m_pollMailboxes)
        enableTimer(Timer1);
    enableTimer(Timer2);
    enableTimer(Timer4);
}

void PollSchedule::portClosing()
{
    Timer1.stop();
    Timer2.stop();
}

void PollSchedule::restartAfterPortChange()
{
    portClosing();
    m_link.restartAfterPortChange();
}

void PollSchedule::stop()
{
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
    Timer4.stop();
}
