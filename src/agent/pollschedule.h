#pragma once

#include "agent/extensionnumbers.h"
#include "agent/maintick.h"

#include <QTimer>
#include <functional>

class EventLog;
class PacketDispatcher;
class PacketSender;
class ExtensionTable;
class LinkControl;
struct AgentSettings;

// When the agent asks the exchange for anything of its own. The mailbox (Timer1), TRAP
// (Timer2) and line status (Timer4) timers post their actions, which go out at once on an
// idle link; the main tick (Timer3) performs the scheduled action while the link is idle
// (one that waited for a reply, or the first, the numbers) and counts the wait otherwise. The run
// begins with the extension numbers: the three polls start only after the exchange has answered
// them, and stop again when the port is opened anew.
class PollSchedule
{
public:
    // mail: what the polling needs of the mail bridge; trapPoll runs at every TRAP poll.
    PollSchedule(EventLog& log, LinkControl& link, PacketSender& sender, ExtensionTable& extensions,
                 std::function<bool()> portOpen, MailHooks mail, std::function<void()> trapPoll);
    PollSchedule(const PollSchedule&) = delete;
    PollSchedule& operator=(const PollSchedule&) = delete;

    // The periods of the four timers, in milliseconds; 0 or less never runs a timer.
    void setPeriods(const AgentSettings& settings);
    // The reply to the numbers query comes back here.
    void registerRoutes(PacketDispatcher& dispatcher);

    // The main tick starts; pollMailboxes: whether the mailbox poll starts with the others
    // once the numbers are in (only with a mail library that is ready).
    void start(bool pollMailboxes);
    // The port closes for another port text: the mailbox and TRAP polls stop, and stay
    // stopped while the new one does not open.
    void portClosing();
    // The port was opened anew: the mailbox and TRAP polls wait for the numbers again, and
    // the link starts over with them.
    void restartAfterPortChange();
    // One of the agent's own actions is due and will go out when the link is free: the
    // tick runs, the port is open and an action is scheduled. Client requests wait behind
    // it, so that busy clients never silence the polling.
    bool actionDue() const;
    // Whatever may use the link when it has just become idle (a reply came in): the due
    // action goes out at once; without one, the held client request (sendHeld).
    void serveIdleLink();
    // Sends the held client request, if any; the sender itself checks that the link is
    // idle and nothing of the agent's own is due.
    void setHeldRequestSender(std::function<void()> sendHeld) { m_sendHeld = std::move(sendHeld); }

    // The hidden stop command: no more ticks for the rest of the run.
    void stopMainTick() { Timer3.stop(); }
    // The run ends: every timer stops.
    void stop();

    const QTimer& mainTick() const { return Timer3; }
    const MainTick::Counts& tickCounts() const { return m_tick.counts(); }
    const QTimer& mailboxPoll() const { return Timer1; }
    const QTimer& trapPoll() const { return Timer2; }
    const QTimer& lineStatusPoll() const { return Timer4; }

private:
    // A timer's action joins the queue, and goes out at once when the link is idle.
    void post(uint8_t action);
    void numbersLoaded();

    LinkControl& m_link;
    std::function<bool()> m_portOpen;
    std::function<void()> m_sendHeld;
    ExtensionNumbers m_numbers;
    MainTick m_tick;
    std::function<void()> m_trapPoll;
    bool m_pollMailboxes = false;
    QTimer Timer1; // posts ReadMailboxes
    QTimer Timer2; // posts QueryTrap
    QTimer Timer3; // the main tick
    QTimer Timer4; // posts QueryLineStatus
};
