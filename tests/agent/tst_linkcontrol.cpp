#include "core/linkcontrol.h"

#include <QTest>

// Every change of the link state, as a table: the state before, the transition, the
// state after and what the transition answered. Each state before is reached through the
// transitions themselves, as the engine reaches it: the fields cannot be written otherwise.
namespace {

// The kind of a client's request: no action of the agent's own sends it.
constexpr uint8_t ClientReply = 1;

struct Fields
{
    LinkState state = LinkState::Idle;
    int ticks = 0;
    int errors = 0;
    bool restore = false;
    QString queue; // "scheduled|slot,slot,slot,slot"
};

QString queueText(const ActionQueue& q)
{
    return QStringLiteral("%1|%2,%3,%4,%5")
        .arg(q.ScheduledAction)
        .arg(q.slotCodes[0])
        .arg(q.slotCodes[1])
        .arg(q.slotCodes[2])
        .arg(q.slotCodes[3]);
}

// Brings a new link (MaxTick 9, MaxError 6, MaxErrorTick 600) to the state, tick count,
// error count and pending restoration given, with QueryTrap current and QueryLineStatus
// queued.
void prepare(LinkControl& link, LinkState state, int ticks, int errors, bool restore)
{
    if (restore)
        link.pauseOver(); // the restoration pends from here on; no errors counted
    switch (state) {
    case LinkState::Idle:
        link.startWaiting();
        for (int i = 0; i < ticks; ++i)
            link.waitingTick();
        if (errors == 0)
            link.replyMatched(ClientReply);
        for (int i = 0; i < errors; ++i)
            link.timedOut(); // each a retry: back to Idle, the ticks kept
        break;
    case LinkState::Waiting:
        for (int i = 0; i < errors; ++i)
            link.timedOut();
        link.startWaiting();
        for (int i = 0; i < ticks; ++i)
            link.waitingTick();
        break;
    case LinkState::Unreachable:
        for (int i = 0; i < errors; ++i)
            link.timedOut(); // the last begins the pause
        for (int i = 0; i < ticks; ++i)
            link.pauseTick();
        break;
    }
    while (link.actions().ScheduledAction != NoAction)
        link.dropScheduledAction();
    link.postAction(QueryTrap);
    link.postAction(QueryLineStatus);
}

// Runs the named transition; answers what it returned (-1 for none).
int run(LinkControl& link, const QString& transition)
{
    if (transition == u"startWaiting")
        return link.startWaiting(), -1;
    if (transition == u"actionTaken")
        return link.actionTaken(), -1;
    if (transition == u"frameArrived")
        return link.frameArrived();
    if (transition == u"replyMatched")
        return link.replyMatched(link.actions().ScheduledAction), -1;
    if (transition == u"clientReplyMatched")
        return link.replyMatched(ClientReply), -1;
    if (transition == u"waitingTick")
        return link.waitingTick();
    if (transition == u"timedOut")
        return int(link.timedOut());
    if (transition == u"pauseTick")
        return link.pauseTick();
    if (transition == u"pauseOver")
        return link.pauseOver(), -1;
    if (transition == u"restartAfterPortChange")
        return link.restartAfterPortChange(), -1;
    return -2;
}

constexpr int Retry = int(TimeoutOutcome::Retry);
constexpr int Unreachable = int(TimeoutOutcome::Unreachable);
constexpr int PauseAgain = int(TimeoutOutcome::PauseAgain);
const LinkState Idle = LinkState::Idle;
const LinkState Waiting = LinkState::Waiting;
const LinkState Paused = LinkState::Unreachable;

} // namespace

Q_DECLARE_METATYPE(LinkState)

class TstLinkControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transitions_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("errors");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("transition");
        QTest::addColumn<LinkState>("stateAfter");
        QTest::addColumn<int>("ticksAfter");
        QTest::addColumn<int>("errorsAfter");
        QTest::addColumn<bool>("restoreAfter");
        QTest::addColumn<QString>("queueAfter");
        QTest::addColumn<int>("answer");

        // The queue starts with QueryTrap current and QueryLineStatus in the first slot;
        // MaxTick 9, MaxError 6, MaxErrorTick 600.
        const QString start = QStringLiteral("4|6,0,0,0");
        const QString next = QStringLiteral("6|0,0,0,0");
        const QString numbersQueued = QStringLiteral("4|6,5,0,0");

        QTest::newRow("request written") << Idle << 5 << 2 << false << "startWaiting" << Waiting
                                         << 0 << 2 << false << start << -1;
        QTest::newRow("action taken")
            << Idle << 7 << 0 << false << "actionTaken" << Idle << 0 << 0 << false << start << -1;
        QTest::newRow("reply matched") << Waiting << 3 << 2 << false << "replyMatched" << Idle << 3
                                       << 2 << false << next << -1;
        // A client's reply frees the link but leaves the due action current, so that it
        // still goes out: advancing the queue here dropped the numbers query for good
        // when a client asked before the first tick.
        QTest::newRow("client reply matched") << Waiting << 3 << 2 << false << "clientReplyMatched"
                                              << Idle << 3 << 2 << false << start << -1;
        QTest::newRow("frame ends an outage")
            << Idle << 0 << 0 << true << "frameArrived" << Idle << 0 << 0 << false << start << 1;
        QTest::newRow("frame with no outage") << Waiting << 2 << 1 << false << "frameArrived"
                                              << Waiting << 2 << 1 << false << start << 0;
        QTest::newRow("tick while waiting") << Waiting << 7 << 0 << false << "waitingTick"
                                            << Waiting << 8 << 0 << false << start << 0;
        QTest::newRow("MaxTick-th tick") << Waiting << 8 << 0 << false << "waitingTick" << Waiting
                                         << 9 << 0 << false << start << 1;
        QTest::newRow("time-out retries") << Waiting << 9 << 4 << false << "timedOut" << Idle << 9
                                          << 5 << false << start << Retry;
        QTest::newRow("MaxError-th time-out pauses, announced")
            << Waiting << 9 << 5 << false << "timedOut" << Paused << 0 << 6 << false << start
            << Unreachable;
        QTest::newRow("time-out after a silent pause, not announced")
            << Waiting << 9 << 5 << true << "timedOut" << Paused << 0 << 6 << true << start
            << PauseAgain;
        QTest::newRow("tick of the pause") << Paused << 598 << 6 << false << "pauseTick" << Paused
                                           << 599 << 6 << false << start << 0;
        QTest::newRow("last tick of the pause") << Paused << 599 << 6 << false << "pauseTick"
                                                << Paused << 600 << 6 << false << start << 1;
        QTest::newRow("pause over") << Paused << 600 << 6 << false << "pauseOver" << Idle << 600
                                    << 0 << true << numbersQueued << -1;
        QTest::newRow("port reopened during a pause")
            << Paused << 40 << 6 << true << "restartAfterPortChange" << Idle << 40 << 0 << true
            << numbersQueued << -1;
        QTest::newRow("port reopened while waiting")
            << Waiting << 4 << 2 << false << "restartAfterPortChange" << Idle << 4 << 0 << false
            << numbersQueued << -1;
    }

    void transitions()
    {
        QFETCH(LinkState, state);
        QFETCH(int, ticks);
        QFETCH(int, errors);
        QFETCH(bool, restore);
        QFETCH(QString, transition);

        LinkControl link;
        prepare(link, state, ticks, errors, restore);
        QCOMPARE(link.state(), state);
        QCOMPARE(int(link.stateTicks()), ticks);
        QCOMPARE(int(link.errorCount()), errors);
        QCOMPARE(link.restorePending(), restore);
        QCOMPARE(queueText(link.actions()), QStringLiteral("4|6,0,0,0"));

        const int answer = run(link, transition);

        QTEST(link.state(), "stateAfter");
        QTEST(int(link.stateTicks()), "ticksAfter");
        QTEST(int(link.errorCount()), "errorsAfter");
        QTEST(link.restorePending(), "restoreAfter");
        QTEST(queueText(link.actions()), "queueAfter");
        QTEST(answer, "answer");
    }

    // With nothing current, the numbers posted by a port change become current at once.
    void restartWithEmptyQueueSchedulesNumbers()
    {
        LinkControl link;
        link.restartAfterPortChange();
        QCOMPARE(link.actions().ScheduledAction, uint8_t(LoadNumbers));
    }
};

QTEST_GUILESS_MAIN(TstLinkControl)
#include "tst_linkcontrol.moc"
