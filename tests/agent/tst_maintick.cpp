/*
 * Tests the main tick together with the packet sender, the reply dispatcher and the numbers
 * loading, over a fake port that records each written frame. Every tick may write the scheduled
 * action's request and put the shared LinkControl into Waiting. Replies go back through the
 * dispatcher, which matches them by sequence number and returns the link to Idle. Changing the
 * limits, emptying the queue or throwing from the port or a route checks retries, pauses,
 * restoration, the mailbox step and what state is left after a failure.
 */
#include "agent/extensionnumbers.h"
#include "agent/maintick.h"
#include "common/fakeport.h"
#include "common/linkstates.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "data/extensiontable.h"
#include "link/packetdispatcher.h"
#include "link/packetsender.h"

#include <QTest>
#include <stdexcept>

using sarvik::test::enterLinkState;

namespace {
// Expected request payloads are compared byte for byte with the frames the port recorded;
// LineStatusReply is a reply the dispatcher matches to a line status request.
const QByteArray NumbersQuery("\x00\x0e\x00", 3);
const QByteArray LineStatusQuery("\x00\x16\x00", 3);
const QByteArray LineStatusReply("\x00\x16\x00\x01", 4);

// The tick, the dispatcher and the numbers loading wired as the engine wires them,
// over a port that records what is written.
struct Rig
{
    // Members are constructed in declaration order, so log, link and port exist before the sender
    // that takes them, and numbers and tick come after everything they are given.
    EventLog log;
    LinkControl link;
    FakePort port;
    PacketSender sender{log, port, link};
    ExtensionTable data;
    // loaded sums what takeReply returned for each numbers reply; outages counts calls of the
    // outage hook; restorations counts restoration notices; mailDue is what the mail hook answers.
    int loaded = 0;
    int outages = 0;
    int restorations = 0;
    bool mailDue = false;
    ExtensionNumbers numbers{log, link, sender, data};
    // The open check reads port.open on every call, so setting it false takes effect on the next
    // tick; the second mail hook is the one counted in outages.
    MainTick tick{log,
                  link,
                  sender,
                  data,
                  numbers,
                  [this] { return port.open; },
                  MailHooks{[this](ExtensionTable&) { return mailDue; }, [this] { ++outages; }}};
    PacketDispatcher dispatcher{log, link, sender};
    QStringList lines;

    Rig()
    {
        // A fixed clock makes every line's text the same on each run; mid(10) drops the first ten
        // characters so the tests compare only what follows them.
        log.setClock([] { return QTime(12, 0, 0); });
        QObject::connect(&log, &EventLog::lineWritten,
                         [this](const QString& l) { lines << l.mid(10); });
        // Each numbers reply adds takeReply's result to loaded: a rejected reply adds 0 and an
        // accepted one adds 1.
        dispatcher.setRoute(pkNumbersQuery,
                            [this](const PendingRequest&, QByteArray& p, const QString&) {
                                loaded += numbers.takeReply(p);
                            });
        dispatcher.setRestorationNotice([this] { ++restorations; });
        // LoadNumbers is posted at construction so the first tick of every rig asks for the
        // numbers.
        link.postAction(LoadNumbers);
    }

    // Ticks n times; returns the tick numbers (1-based) at which a frame was written.
    QList<int> ticks(int n)
    {
        // A write is detected by the frame count changing across one tick; with the default
        // limits, ticks(21) answers {1, 11, 21}.
        QList<int> writes;
        for (int i = 1; i <= n; ++i) {
            const qsizetype before = port.frames.size();
            tick.tick();
            if (port.frames.size() != before)
                writes << i;
        }
        return writes;
    }
    // Feeds a payload to the dispatcher as if the port had received it under that sequence number.
    void reply(uint8_t seq, const QByteArray& payload) { dispatcher.DispatchPacket(seq, payload); }
    // Empties the action queue, then posts codes in order.
    void scheduleOnly(std::initializer_list<ActionCode> codes)
    {
        // Drops current actions until none is left, so only the given codes are queued afterwards.
        while (link.actions().ScheduledAction != NoAction)
            link.dropScheduledAction();
        for (ActionCode code : codes)
            link.postAction(code);
    }
    void useLineStatusOnly() { scheduleOnly({QueryLineStatus}); }
};
} // namespace

class TstMainTick : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startAsksForNumbersAndPollsOnlyAfterGoodReply()
    {
        Rig rig;
        // The first write uses sequence number 1 and leaves the link Waiting until a reply or a
        // time-out.
        rig.tick.tick();
        QCOMPARE(rig.port.frames.size(), 1);
        QCOMPARE(rig.port.frames[0].seq, uint8_t(1));
        QCOMPARE(rig.port.frames[0].payload, NumbersQuery);
        QCOMPARE(rig.lines, QStringList{"<LOC Načtení čísel vnitřních linek"});
        QCOMPARE(rig.link.state(), LinkState::Waiting);

        // A rejected reply still returns the link to Idle, so LoadNumbers posted again goes out on
        // the next tick with sequence number 2.
        rig.reply(1, QByteArray("\x07\x0e\x00", 3));
        QCOMPARE(rig.loaded, 0);
        QCOMPARE(rig.lines.last(), QStringLiteral("<COM Chyba načtení čísel vnitřních linek:7"));
        QCOMPARE(rig.link.state(), LinkState::Idle);

        rig.link.postAction(LoadNumbers);
        rig.tick.tick();
        rig.reply(2, QByteArray("\x00\x0e\x00", 3)); // header only: no numbers
        QCOMPARE(rig.loaded, 0);
        QCOMPARE(rig.lines.last(), QStringLiteral("<COM Chyba načtení čísel vnitřních linek:0"));

        rig.link.postAction(LoadNumbers);
        rig.tick.tick();
        // Only this reply is accepted: loaded becomes 1 and the table then holds two numbers.
        rig.reply(3, QByteArray("\x00\x0e\x00\x02\x0a\x00\x01\x02\x03", 9));
        QCOMPARE(rig.loaded, 1);
        QCOMPARE(rig.lines.last(), QStringLiteral("<COM Načtena čísla vnitřních linek"));
        QCOMPARE(int(rig.data.NumberCount), 2);
        QCOMPARE(rig.data.FindNumber("123"), uint8_t(1));

        // Shorter than its header: no numbers either, and the table stays as it was.
        rig.link.postAction(LoadNumbers);
        rig.tick.tick();
        rig.reply(4, QByteArray("\x00\x0e", 2));
        QCOMPARE(rig.loaded, 1);
        QCOMPARE(rig.lines.last(), QStringLiteral("<COM Chyba načtení čísel vnitřních linek:0"));
        QCOMPARE(int(rig.data.NumberCount), 2);
    }

    void closedPortCountsNothing()
    {
        Rig rig;
        rig.port.open = false;
        // No frame is written and no wait starts, so LoadNumbers stays current for when the port
        // opens.
        QVERIFY(rig.ticks(50).isEmpty());
        QCOMPARE(rig.link.state(), LinkState::Idle);
        QCOMPARE(rig.link.actions().ScheduledAction, uint8_t(LoadNumbers));
    }

    void retryPeriod_data()
    {
        QTest::addColumn<int>("maxTick");
        QTest::addColumn<QList<int>>("writes");
        // With MaxTick 9, a write is followed by nine waiting ticks, the tenth times out and the
        // eleventh writes again, a period of 10; MaxTick 0 and 1 both give a period of 2.
        QTest::newRow("default 9: every 10 ticks") << 9 << QList<int>{1, 11, 21};
        QTest::newRow("1: first tick after a write times out")
            << 1 << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
        QTest::newRow("0: first tick after a write times out")
            << 0 << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
    }
    void retryPeriod()
    {
        QFETCH(int, maxTick);
        QFETCH(QList<int>, writes);
        Rig rig;
        // MaxError 1000 keeps the link from pausing within the 21 ticks, so every time-out is a
        // retry.
        rig.link.setLimits(maxTick, 1000, 600);
        QCOMPARE(rig.ticks(21), writes);
        for (const auto& f : rig.port.frames)
            QCOMPARE(f.payload, NumbersQuery); // the same action, each time a new number
        // Each retry takes a new sequence number, so the last one equals the number of writes.
        QCOMPARE(rig.port.frames.last().seq, uint8_t(writes.size()));
    }

    void silentExchangePausesAnnouncesOnceAndRestores()
    {
        Rig rig;
        // Limits of 6 errors and a 20-tick pause: six writes ten ticks apart reach the sixth
        // time-out at tick 60.
        rig.link.setLimits(9, 6, 20);
        rig.useLineStatusOnly();

        // Six writes ten ticks apart; the sixth time-out (tick 60) starts the pause.
        QCOMPARE(rig.ticks(60), (QList<int>{1, 11, 21, 31, 41, 51}));
        QCOMPARE(rig.link.state(), LinkState::Unreachable);
        QCOMPARE(rig.lines.filter("!Err Ústředna není dostupná").size(), 1);
        QCOMPARE(rig.outages, 1);

        // Silence for the pause, then the timed-out action again; LoadNumbers waits.
        QCOMPARE(rig.ticks(20), QList<int>{});
        QCOMPARE(rig.link.state(), LinkState::Idle);
        // After the pause the link is Idle with the restoration pending; the action that timed out
        // is written again before LoadNumbers.
        QVERIFY(rig.link.restorePending());
        QCOMPARE(rig.ticks(1), QList<int>{1});
        QCOMPARE(rig.port.frames.last().payload, LineStatusQuery);

        // The next pause goes unannounced.
        rig.ticks(60);
        QCOMPARE(rig.link.state(), LinkState::Unreachable);
        // The filter has no "!Err" prefix, so it would also catch a second announcement worded
        // differently; still only one line and one outage call.
        QCOMPARE(rig.lines.filter("Ústředna není dostupná").size(), 1);
        QCOMPARE(rig.outages, 1);

        // Any answer now is the restoration; the numbers are asked for next.
        rig.ticks(20);
        rig.ticks(1);
        // Answering the last written sequence number ends the outage: the restoration is logged
        // once and the next tick asks for the numbers.
        rig.reply(rig.port.frames.last().seq, LineStatusReply);
        QCOMPARE(rig.lines.last(), QStringLiteral("-OK- Obnova komunikace s ústřednou"));
        QCOMPARE(rig.restorations, 1);
        QVERIFY(!rig.link.restorePending());
        QCOMPARE(rig.ticks(1), QList<int>{1});
        QCOMPARE(rig.port.frames.last().payload, NumbersQuery);
    }

    void lateReplyEndsTheWaitAndUnmatchedFrameChangesNothing()
    {
        Rig rig;
        rig.useLineStatusOnly();
        rig.ticks(11); // seq 1 timed out at tick 10, seq 2 written at tick 11
        QCOMPARE(rig.port.frames.size(), 2);
        QCOMPARE(rig.link.state(), LinkState::Waiting);

        // A sequence number that was never sent changes neither the state nor the queue, and
        // writes no line.
        rig.reply(77, LineStatusReply); // answers nothing we sent
        QCOMPARE(rig.link.state(), LinkState::Waiting);
        QCOMPARE(rig.link.actions().ScheduledAction, uint8_t(QueryLineStatus));
        QVERIFY(rig.lines.isEmpty());

        rig.link.postAction(QueryTrap);
        // Sequence 1 timed out but its record is still kept, so its reply ends the wait and moves
        // the queue on to the QueryTrap posted just before.
        rig.reply(1, LineStatusReply); // late, but its record is still kept
        QCOMPARE(rig.link.state(), LinkState::Idle);
        QCOMPARE(rig.link.actions().ScheduledAction, uint8_t(QueryTrap));
        QCOMPARE(rig.sender.table().count(), 1); // seq 2 still awaited
    }

    void unmatchedFrameStillRestores()
    {
        Rig rig;
        rig.link.pauseOver(); // the restoration is pending
        enterLinkState(rig.link, LinkState::Waiting);
        // Even a reply that matches nothing ends a pending restoration, while the link stays
        // Waiting.
        rig.reply(200, LineStatusReply);
        QCOMPARE(rig.lines, QStringList{"-OK- Obnova komunikace s ústřednou"});
        QCOMPARE(rig.link.state(), LinkState::Waiting);
        QCOMPARE(rig.restorations, 1);
    }

    void mailboxStep_data()
    {
        QTest::addColumn<bool>("due");
        QTest::addColumn<bool>("extent");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("written");
        QTest::newRow("nothing due, quiet") << false << false << QStringList{} << false;
        QTest::newRow("nothing due, extended")
            << false << true << QStringList{"<602 Nejsou změny ve schránkách"} << false;
        QTest::newRow("due") << true << false << QStringList{"<602 Změny ve schránkách"} << true;
        QTest::newRow("due, extended")
            << true << true << QStringList{"<602 Zápis Zprávy[0]0 0 0 0 "} << true;
    }
    void mailboxStep()
    {
        QFETCH(bool, due);
        QFETCH(bool, extent);
        QFETCH(QStringList, lines);
        QFETCH(bool, written);
        Rig rig;
        rig.data.FillNumbers(QByteArray("\x00\x0e\x00\x02\x0a\x00", 6));
        // ReadMailboxes is current and QueryTrap queued behind it, so a skipped mailbox step shows
        // up as QueryTrap becoming current.
        rig.scheduleOnly({ReadMailboxes, QueryTrap});
        rig.mailDue = due;
        // Extended logging adds a line whether or not mail is due; without it, nothing due writes
        // no line at all.
        rig.log.switches().Extent = extent;
        rig.tick.tick();
        QCOMPARE(rig.lines, lines);
        QCOMPARE(rig.port.frames.size(), written ? 1 : 0);
        if (written) {
            QCOMPARE(rig.port.frames[0].payload, QByteArray("\x01\x11\x00\x00\x00\x00\x00", 7));
            QCOMPARE(rig.link.state(), LinkState::Waiting);
            QCOMPARE(rig.sender.table().count(), 1);
        } else {
            QCOMPARE(rig.link.state(), LinkState::Idle);
            QCOMPARE(rig.link.actions().ScheduledAction, uint8_t(QueryTrap));
        }
    }

    void failingRouteStillEndsTheWait()
    {
        Rig rig;
        rig.dispatcher.setRoute(pkLineStatus,
                                [](const PendingRequest&, QByteArray&, const QString&) {
                                    // The route's exception propagates out of DispatchPacket, yet
                                    // the link is already Idle, the queue has moved on to
                                    // QueryTrap and the request record is gone.
                                    throw std::runtime_error("route failed");
                                });
        rig.useLineStatusOnly();
        rig.link.postAction(QueryTrap);
        rig.tick.tick();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rig.reply(1, LineStatusReply));
        QCOMPARE(rig.link.state(), LinkState::Idle);
        QCOMPARE(rig.link.actions().ScheduledAction, uint8_t(QueryTrap));
        QCOMPARE(rig.sender.table().count(), 0);
    }

    void errorInTickDoesNotLeaveGuardSet()
    {
        struct ThrowingPort : FakePort
        {
            // Only the first write throws; later writes go through to the recording port.
            int failures = 1;
            void WritePacket(uint8_t seq, QByteArrayView payload) override
            {
                if (failures-- > 0)
                    throw std::runtime_error("Write error (Error: 5) ");
                FakePort::WritePacket(seq, payload);
            }
        } port;
        EventLog log;
        LinkControl link;
        PacketSender sender(log, port, link);
        ExtensionTable data;
        ExtensionNumbers numbers(log, link, sender, data);
        // The port always counts as open and the mail hooks are empty.
        MainTick tick(log, link, sender, data, numbers, [] { return true; }, {});
        link.postAction(QueryLineStatus);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tick.tick());
        // The failed write leaves the counter and the state as before, so the retry on the next
        // tick is written with sequence number 1.
        QCOMPARE(sender.PacketCounter(), uint8_t(1)); // a failed write does not use a number
        QCOMPARE(link.state(), LinkState::Idle);      // no wait for a packet never written
        tick.tick();
        QCOMPARE(port.frames.size(), 1);
        QCOMPARE(port.frames[0].seq, uint8_t(1));
    }
};

QTEST_GUILESS_MAIN(TstMainTick)
#include "tst_maintick.moc"
