#pragma once

#include "data/requestbuilder.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

class EventLog;
class PacketSender;
class ExtensionTable;
class ExtensionNumbers;
class LinkControl;

// What the tick needs of the mail bridge; the engine plugs in the mail wrapper.
struct MailHooks
{
    // Brings the mailbox counters up to date; answers whether a write is due.
    std::function<bool(ExtensionTable&)> readMailboxChanges;
    // The exchange became unreachable.
    std::function<void()> announceOutage;
};

// The agent's main loop: performs at most one scheduled action per tick while the
// link is idle, counts ticks while a reply is awaited, retries after MaxTick ticks,
// and after MaxError time-outs pauses for MaxErrorTick ticks.
class MainTick
{
public:
    MainTick(EventLog& log, LinkControl& link, PacketSender& sender, ExtensionTable& extensions,
             ExtensionNumbers& numbers, std::function<bool()> portOpen, MailHooks mail);

    void tick();
    // Sends the scheduled action's request (or drops an action that needs none), with
    // the link idle: at a tick, or at once when a reply has freed the link.
    void performScheduledAction();

    // What the tick saw since the start: replies not in time, outages begun (MaxError
    // time-outs in a row, announced), and mailbox counter writes sent to the exchange.
    struct Counts
    {
        quint64 timeouts = 0;
        quint64 unreachable = 0;
        quint64 mailboxWrites = 0;
    };
    const Counts& counts() const { return m_counts; }

private:
    void readMailboxes();
    void sendQuery(unsigned char kind, const QByteArray& query, const QString& statusTag,
                   const QString& text);
    void countWaiting();
    void countPause();

    EventLog& m_log;
    LinkControl& m_link;
    PacketSender& m_sender;
    ExtensionTable& m_extensions;
    // Its TRAP query index runs over the whole run: the tick lives as long as the engine.
    RequestBuilder m_requests;
    ExtensionNumbers& m_numbers;
    std::function<bool()> m_portOpen;
    MailHooks m_mail;
    bool TickGuard = false;
    Counts m_counts;
};
