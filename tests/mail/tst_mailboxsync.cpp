/*
 * Tests the reading of mailbox record lists. walkMailboxRecords is fed lists that MailboxRecords
 * builds in memory. A full read sets the extension table's counters from the group counts. A
 * change read adds new messages and subtracts gone ones under the kind the MessageRegister
 * remembers. Lists bent into loops with BackLink, or longer than the MailboxWalkLimits, must end
 * the walk with false. Further tests go through TMail602 and the library double, whose recorded
 * calls show the quick test, the read and its confirmation, and where a failed or faulty read
 * leaves a full read pending; the last test checks how the reply to the messages write is logged.
 */
#include "agentvxdouble.h"
#include "mailtesttools.h"

#include "data/requestbuilder.h"
#include "mail/mailboxwalk.h"
#include "mail/mailboxwritereply.h"
#include "mail/messageregister.h"
#include "mail/tmail602.h"

#include <QTest>

using Records = QList<MailboxRecords::Mailbox>;
using RegisterLines = QList<MessageRegister::Line>;

namespace {
// A pointer of the list turned back to an earlier (or the same) record.
struct BackLink
{
    // None leaves the records as built; mailbox and group pick the list, and from and to are
    // positions in list order. {Item, 0, 0, 2, 0} points the third item of the first group of the
    // first mailbox back at its first item.
    enum Level { None, Mailbox, Group, Item } level = None;
    int mailbox = 0;
    int group = 0;
    int from = 0;
    int to = 0;

    void applyTo(MailboxRecords& list) const
    {
        // Each level calls the matching MailboxRecords link method; None does nothing.
        if (level == Mailbox)
            list.linkMailboxes(from, to);
        else if (level == Group)
            list.linkGroups(mailbox, from, to);
        else if (level == Item)
            list.linkItems(mailbox, group, from, to);
    }
};
} // namespace

// Declared so these types can serve as QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(RegisterLines)
Q_DECLARE_METATYPE(BackLink)
Q_DECLARE_METATYPE(MailboxWalkLimits)
Q_DECLARE_METATYPE(MailboxReadMode)

namespace {

// Item flag values the walk treats as gone; the rows also use Deleted | 1 = 5, which still counts
// as gone.
constexpr uint32_t Gone = 2;
constexpr uint32_t Deleted = 4;

// Builds a register holding the lines in the given order, as the state before a read.
MessageRegister registerOf(const RegisterLines& lines)
{
    MessageRegister reg;
    for (const auto& line : lines)
        reg.add(line.kind, line.id);
    return reg;
}

} // namespace

class TestMailboxSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullRead_data();
    void fullRead();
    void changes_data();
    void changes();
    void walkStopsAtLoopsAndLimits_data();
    void walkStopsAtLoopsAndLimits();
    void faultyListIsNeitherAppliedNorConfirmed();
    void readThroughLibrary();
    void failedReadKeepsCountersAndForcesFullRead();
    void fullReadAfterFailureCountsEachMessageOnce();
    void notReadyReadsNothing();
    void writeReply_data();
    void writeReply();
};

// Rows 21, 22, 23; counters before the read are 9 everywhere, to show that a full read
// sets the counters of the mailboxes it lists.
void TestMailboxSync::fullRead_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<int>("registered");

    // Counters sit four to a row, in the order 21, 22, 23. A lands at position 0 and F at position
    // 2, so row 21 reads {3, 0, 2, 0} and all five items are registered.
    QTest::newRow("F and another kind in 21")
        << Records{{"21", {{'F', 2, {{101}, {102}}}, {'A', 3, {{103}, {104}, {105}}}}}}
        << QList<int>{3, 0, 2, 0, 9, 9, 9, 9, 9, 9, 9, 9} << 5;
    // Kinds are summed per position: L 1 + Q 2 = 3 at position 0 of row 22, with H 4 at position
    // 1. The groups hold no items, so nothing is registered.
    QTest::newRow("H counts at position 1, every other kind at 0")
        << Records{{"22", {{'H', 4, {}}, {'L', 1, {}}, {'Q', 2, {}}}}}
        << QList<int>{9, 9, 9, 9, 3, 4, 0, 0, 9, 9, 9, 9} << 0;
    // Mailboxes need not follow the table's order: 23 gets F 1 at position 2 and 21 gets H 7 at
    // position 1, while 22, which is not listed, keeps its 9s.
    QTest::newRow("several mailboxes in list order")
        << Records{{"23", {{'F', 1, {{1}}}}}, {"21", {{'H', 7, {{2}}}}}}
        << QList<int>{0, 7, 0, 0, 9, 9, 9, 9, 0, 0, 1, 0} << 2;
    // 200 + 100 = 300, which a byte holds as 300 - 256 = 44.
    QTest::newRow("sum kept modulo 256") << Records{{"21", {{'A', 200, {}}, {'B', 100, {}}}}}
                                         << QList<int>{44, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9} << 0;
    QTest::newRow("mailbox without groups is set to zero")
        << Records{{"22", {}}} << QList<int>{9, 9, 9, 9, 0, 0, 0, 0, 9, 9, 9, 9} << 0;
    // A number the table lacks touches no counter, yet its one item is still registered.
    QTest::newRow("unknown mailbox changes nothing")
        << Records{{"999", {{'H', 5, {{7}}}}}} << QList<int>(12, 9) << 1;
}

void TestMailboxSync::fullRead()
{
    QFETCH(Records, records);
    QFETCH(QList<int>, counts);
    QFETCH(int, registered);

    // Every counter starts at 9, so the counters of unlisted mailboxes show as left alone.
    ExtensionTable data = makeTable({"21", "22", "23"});
    for (int i = 0; i < data.NumberCount; ++i)
        data.Numbers[i].counts.fill(9);
    MessageRegister reg;
    const MailboxRecords list(records);

    // Full mode takes the groups' count fields, not their item lists, and registers one line per
    // item.
    walkMailboxRecords(list.head(), MailboxReadMode::Full, reg, data);

    QCOMPARE(countsOf(data), counts);
    QCOMPARE(reg.size(), registered);
}

void TestMailboxSync::changes_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<RegisterLines>("registerBefore");
    QTest::addColumn<Records>("records");
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<RegisterLines>("registerAfter");

    // The rows for before and after hold 21 and 22, four counters each. A new item adds 1 at its
    // group's position and is registered under its group's kind.
    QTest::newRow("new H message")
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << RegisterLines{}
        << Records{{"21", {{'H', 0, {{500}}}}}} << QList<int>{0, 1, 0, 0, 0, 0, 0, 0}
        << RegisterLines{{'H', 500}};
    // Item 500 is gone inside an A group, but the register remembers it as H, so position 1 drops
    // from 1 to 0 and its line goes.
    QTest::newRow("gone message counted under the remembered kind")
        << QList<int>{0, 1, 0, 0, 0, 0, 0, 0} << RegisterLines{{'H', 500}}
        << Records{{"21", {{'A', 0, {{500, Gone}}}}}} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0}
        << RegisterLines{};
    // Deleted | 1 = 5 counts as gone just as Gone alone does: both F lines go and position 2 falls
    // from 2 to 0.
    QTest::newRow("either flag bit marks a message gone")
        << QList<int>{0, 0, 2, 0, 0, 0, 0, 0} << RegisterLines{{'F', 1}, {'F', 2}}
        << Records{{"21", {{'F', 0, {{1, Gone}, {2, Deleted | 1}}}}}}
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << RegisterLines{};
    // Item 2 has no register line, so no counter changes and the register stays as it was.
    QTest::newRow("gone message the register does not know")
        << QList<int>{5, 5, 5, 0, 0, 0, 0, 0} << RegisterLines{{'H', 1}}
        << Records{{"21", {{'H', 0, {{2, Gone}}}}}} << QList<int>{5, 5, 5, 0, 0, 0, 0, 0}
        << RegisterLines{{'H', 1}};
    // Three subtractions from 1 wrap in the byte: 1 - 3 = -2, kept as 254.
    QTest::newRow("three H gone from a counter of 1")
        << QList<int>{0, 0, 0, 0, 0, 1, 0, 0} << RegisterLines{{'H', 1}, {'H', 2}, {'H', 3}}
        << Records{{"22", {{'H', 0, {{1, Gone}, {2, Gone}, {3, Gone}}}}}}
        << QList<int>{0, 0, 0, 0, 0, 254, 0, 0} << RegisterLines{};
    // Within one group, gone items count under their remembered kind and new items under the
    // group's kind: H goes from 1 to 0 and F from 0 to 1.
    QTest::newRow("group mixing a gone H and a new F")
        << QList<int>{0, 1, 0, 0, 0, 0, 0, 0} << RegisterLines{{'H', 1}}
        << Records{{"21", {{'F', 0, {{1, Gone}, {2}}}}}} << QList<int>{0, 0, 1, 0, 0, 0, 0, 0}
        << RegisterLines{{'F', 2}};
    // Of the two lines for identifier 7, the first one, A, is removed and position 0 drops to 0;
    // the H line stays.
    QTest::newRow("duplicate identifier: the first line goes")
        << QList<int>{1, 1, 0, 0, 0, 0, 0, 0} << RegisterLines{{'A', 7}, {'H', 7}}
        << Records{{"21", {{'H', 0, {{7, Gone}}}}}} << QList<int>{0, 1, 0, 0, 0, 0, 0, 0}
        << RegisterLines{{'H', 7}};
    QTest::newRow("unknown mailbox: no counter, message still registered")
        << QList<int>{1, 1, 1, 0, 2, 2, 2, 0} << RegisterLines{}
        << Records{{"999", {{'H', 0, {{9}}}}}} << QList<int>{1, 1, 1, 0, 2, 2, 2, 0}
        << RegisterLines{{'H', 9}};
    // Row 22's L items add 2 at position 0 and row 21's F item adds 1 at position 2; the register
    // lines follow list order.
    QTest::newRow("two mailboxes")
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << RegisterLines{}
        << Records{{"22", {{'L', 0, {{1}, {2}}}}}, {"21", {{'F', 0, {{3}}}}}}
        << QList<int>{0, 0, 1, 0, 2, 0, 0, 0} << RegisterLines{{'L', 1}, {'L', 2}, {'F', 3}};
}

void TestMailboxSync::changes()
{
    QFETCH(QList<int>, before);
    QFETCH(RegisterLines, registerBefore);
    QFETCH(Records, records);
    QFETCH(QList<int>, after);
    QFETCH(RegisterLines, registerAfter);

    ExtensionTable data = makeTable({"21", "22"});
    // before runs row after row: index i is row i / 4, position i % 4, so index 5 is row 22,
    // position 1.
    for (int i = 0; i < before.size(); ++i)
        data.Numbers[i / 4].counts[i % 4] = uint8_t(before[i]);
    MessageRegister reg = registerOf(registerBefore);
    const MailboxRecords list(records);

    walkMailboxRecords(list.head(), MailboxReadMode::Changes, reg, data);

    QCOMPARE(countsOf(data), after);
    QCOMPARE(reg.lines(), registerAfter);
}

void TestMailboxSync::walkStopsAtLoopsAndLimits_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<BackLink>("link");
    QTest::addColumn<MailboxWalkLimits>("limits");
    QTest::addColumn<MailboxReadMode>("mode");
    QTest::addColumn<bool>("complete");

    const auto full = MailboxReadMode::Full;
    const auto changes = MailboxReadMode::Changes;
    const Records one{{"21", {{'H', 1, {{1}}}}}};
    const Records three{{"21", {}}, {"22", {}}, {"23", {}}};
    const Records groups{{"21", {{'H', 0, {}}, {'F', 0, {}}, {'A', 0, {}}}}};
    const Records items{{"21", {{'H', 3, {{1}, {2}, {3}}}}}};
    const Records gone{{"21", {{'H', 0, {{1, Gone}, {2, Gone}, {3, Gone}}}}}};
    const MailboxWalkLimits standard;

    // Each loop row must end the walk incomplete in the mode given. Here the single mailbox's next
    // pointer leads to itself.
    QTest::newRow("mailbox leads to itself")
        << one << BackLink{BackLink::Mailbox, 0, 0, 0, 0} << standard << full << false;
    QTest::newRow("last mailbox leads to the first")
        << three << BackLink{BackLink::Mailbox, 0, 0, 2, 0} << standard << changes << false;
    // The third group points back at the second, so the last two groups would alternate.
    QTest::newRow("group list loops")
        << groups << BackLink{BackLink::Group, 0, 0, 2, 1} << standard << full << false;
    QTest::newRow("item list loops, full read")
        << items << BackLink{BackLink::Item, 0, 0, 2, 0} << standard << full << false;
    // The second item leads to itself, in a list where every item is gone and has a register line.
    QTest::newRow("item list of gone messages loops")
        << gone << BackLink{BackLink::Item, 0, 0, 1, 1} << standard << changes << false;

    // The limits are given as mailboxes, groups and items; exactly three mailboxes under a limit
    // of 3 complete.
    QTest::newRow("mailboxes up to the limit")
        << three << BackLink{} << MailboxWalkLimits{3, 10, 10} << full << true;
    QTest::newRow("one mailbox beyond the limit")
        << three << BackLink{} << MailboxWalkLimits{2, 10, 10} << full << false;
    // Groups are counted over the whole walk, not per mailbox: 2 + 2 = 4 exceeds 3, although each
    // mailbox alone stays within it.
    QTest::newRow("groups of all mailboxes beyond the limit")
        << Records{{"21", {{'H', 0, {}}, {'F', 0, {}}}}, {"22", {{'A', 0, {}}, {'B', 0, {}}}}}
        << BackLink{} << MailboxWalkLimits{10, 3, 10} << changes << false;
    QTest::newRow("items up to the limit")
        << items << BackLink{} << MailboxWalkLimits{10, 10, 3} << full << true;
    // Items likewise add up across groups: 2 + 2 = 4 is over a limit of 3.
    QTest::newRow("items of all groups beyond the limit")
        << Records{{"21", {{'H', 0, {{1}, {2}}}, {'F', 0, {{3}, {4}}}}}} << BackLink{}
        << MailboxWalkLimits{10, 10, 3} << changes << false;
}

// A faulty list from the library (one that loops, or one of absurd length) must not hold
// the agent: the walk stops and says so.
void TestMailboxSync::walkStopsAtLoopsAndLimits()
{
    QFETCH(Records, records);
    QFETCH(BackLink, link);
    QFETCH(MailboxWalkLimits, limits);
    QFETCH(MailboxReadMode, mode);
    QFETCH(bool, complete);

    ExtensionTable data = makeTable({"21", "22", "23"});
    // Lines for items 1 to 3 give gone items in change mode something to remove.
    MessageRegister reg = registerOf({{'H', 1}, {'H', 2}, {'H', 3}});
    MailboxRecords list(records);
    // Applied after construction, so the link bends a list that was built straight.
    link.applyTo(list);

    QCOMPARE(walkMailboxRecords(list.head(), mode, reg, data, limits), complete);
}

// Through the library: a list that loops changes no counter and no register line, is not
// confirmed, makes the next read a full one, and is logged once however often it comes.
void TestMailboxSync::faultyListIsNeitherAppliedNorConfirmed()
{
    AgentvxDouble lib;
    QVERIFY(lib.isValid());
    EventLog log;
    LogRecorder recorder(log);
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    ExtensionTable data = makeTable({"21"});
    const MailboxRecords good({{"21", {{'H', 2, {{1}, {2}}}}}});
    // setRead takes the read's result and the list head handed back. The first read is a full one,
    // giving counters {0, 2, 0, 0}.
    lib.setRead(0, good.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    const QList<int> counts = countsOf(data);
    const RegisterLines lines = mail.messageRegister().lines();

    // The third item, message 1 gone, is pointed back at the first, so the list loops after a
    // change the register could apply.
    MailboxRecords looping({{"21", {{'H', 0, {{3}, {4}, {1, Gone}}}}}});
    looping.linkItems(0, 0, 2, 0);
    lib.reset();
    // A quick result of 1 makes the wrapper go on from the quick test to a change read.
    lib.setQuickResult(1);
    lib.setRead(0, looping.head());
    recorder.clear();
    // The read still returns true, but no confirmation call follows, and the counters and register
    // stay as the good read left them.
    QVERIFY(mail.ReadMailboxChanges(data));
    QCOMPARE(lib.calls(), (QList<QByteArray>{"RychlyTestZmenVeSchrankach()",
                                             "NactiZmenyVeSchrankach(3|zeroed)"}));
    QCOMPARE(countsOf(data), counts);
    QCOMPARE(mail.messageRegister().lines(), lines);
    // A refused list leaves a full read pending, so the next read skips the quick test and passes
    // 1 instead of 3.
    QVERIFY(mail.FullReadPending());

    // The full read that follows meets the same list.
    lib.reset();
    lib.setRead(0, looping.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    QCOMPARE(lib.calls(), QList<QByteArray>{"NactiZmenyVeSchrankach(1|zeroed)"});
    QCOMPARE(countsOf(data), counts);
    // Meeting the loop on the change read and again on the full read writes one line in all,
    // tagged !Err.
    QCOMPARE(recorder.lines().size(), 1);
    QVERIFY(recorder.lines().first().startsWith(QStringLiteral("!Err ")));

    // A good list is applied and confirmed again; a later fault is a new one.
    lib.setRead(0, good.head());
    // The good list, read as the pending full read, clears the pending state.
    QVERIFY(mail.ReadMailboxChanges(data));
    QVERIFY(!mail.FullReadPending());
    lib.reset();
    lib.setQuickResult(1);
    lib.setRead(0, looping.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    // After a good read, the loop is logged again as a new fault.
    QCOMPARE(recorder.lines().size(), 2);
}

// The whole read through the library: a full read first, then the quick test decides.
void TestMailboxSync::readThroughLibrary()
{
    AgentvxDouble lib;
    QVERIFY(lib.isValid());
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    QVERIFY(mail.LibraryReady());
    ExtensionTable data = makeTable({"21", "22"});
    // Row 22 starts at 4s and ends at 0 after the full read through the wrapper, although the list
    // names only 21.
    data.Numbers[1].counts = {4, 4, 4, 4};

    const MailboxRecords full({{"21", {{'F', 2, {{1}, {2}}}, {'A', 3, {{3}, {4}, {5}}}}}});
    lib.reset();
    lib.setRead(0, full.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    // A pending full read skips the quick test, passes 1, and is confirmed once applied.
    QCOMPARE(lib.calls(), (QList<QByteArray>{"NactiZmenyVeSchrankach(1|zeroed)",
                                             "PotvrdPreneseniZmenVeSchrankach(delivered)"}));
    QCOMPARE(countsOf(data), (QList<int>{3, 0, 2, 0, 0, 0, 0, 0}));
    QVERIFY(RequestBuilder::BuildMessagesWrite(data).startsWith(
        QByteArray("\x01\x11\x00\x03\x00\x02\x00", 7)));
    QVERIFY(!mail.FullReadPending());

    lib.reset();
    // With the quick result as reset leaves it, the quick test is the only call and the read
    // returns false.
    QVERIFY(!mail.ReadMailboxChanges(data));
    QCOMPARE(lib.calls(), QList<QByteArray>{"RychlyTestZmenVeSchrankach()"});

    // The full read registered message 1 as F, so its going, though it sits in a Z group, takes
    // position 2 from 2 to 1. New message 6 adds 1 at H's position 1.
    const MailboxRecords changes({{"21", {{'H', 0, {{6}}}, {'Z', 0, {{1, Gone}}}}}});
    lib.reset();
    lib.setQuickResult(1);
    lib.setRead(0, changes.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    QCOMPARE(lib.calls(),
             (QList<QByteArray>{"RychlyTestZmenVeSchrankach()", "NactiZmenyVeSchrankach(3|zeroed)",
                                "PotvrdPreneseniZmenVeSchrankach(delivered)"}));
    QCOMPARE(countsOf(data), (QList<int>{3, 1, 1, 0, 0, 0, 0, 0}));
}

void TestMailboxSync::failedReadKeepsCountersAndForcesFullRead()
{
    AgentvxDouble lib;
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    ExtensionTable data = makeTable({"21"});

    const MailboxRecords full({{"21", {{'H', 1, {{1}}}}}});
    lib.setRead(0, full.head());
    QVERIFY(mail.ReadMailboxChanges(data));

    lib.reset();
    lib.setQuickResult(1);
    // A read result of 3 is a failure: nothing is applied and no confirmation goes out.
    lib.setRead(3, nullptr);
    QVERIFY2(mail.ReadMailboxChanges(data), "the write goes out with the counters as they are");
    QCOMPARE(lib.calls(), (QList<QByteArray>{"RychlyTestZmenVeSchrankach()",
                                             "NactiZmenyVeSchrankach(3|zeroed)"}));
    QCOMPARE(countsOf(data), (QList<int>{0, 1, 0, 0}));
    QVERIFY(mail.FullReadPending());

    lib.reset();
    lib.setRead(0, nullptr); // the mailboxes are empty now
    QVERIFY(mail.ReadMailboxChanges(data));
    // The full read's empty list sets row 21 to zeros and is confirmed.
    QCOMPARE(lib.calls(), (QList<QByteArray>{"NactiZmenyVeSchrankach(1|zeroed)",
                                             "PotvrdPreneseniZmenVeSchrankach(delivered)"}));
    QCOMPARE(countsOf(data), (QList<int>{0, 0, 0, 0}));
}

// After a failed read the full read registers every message again; the lines of the
// earlier full read must not stay beside them, or a later change would find stale ones.
void TestMailboxSync::fullReadAfterFailureCountsEachMessageOnce()
{
    AgentvxDouble lib;
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    ExtensionTable data = makeTable({"21"});
    const MailboxRecords full({{"21", {{'H', 2, {{1}, {2}}}}}});

    lib.setRead(0, full.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    lib.setQuickResult(1);
    // A failed read in between makes the next one full.
    lib.setRead(1, nullptr);
    QVERIFY(mail.ReadMailboxChanges(data));
    lib.setRead(0, full.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    // The second full read replaced the first one's lines instead of adding to them: two lines,
    // not four.
    QCOMPARE(mail.messageRegister().size(), 2);

    // Message 1 is reported gone by two reads in a row: only the first subtracts.
    const MailboxRecords gone({{"21", {{'H', 0, {{1, Gone}}}}}});
    lib.setRead(0, gone.head());
    QVERIFY(mail.ReadMailboxChanges(data));
    // The second report finds no line for message 1 and subtracts nothing, leaving position 1 at 2
    // - 1 = 1.
    QVERIFY(mail.ReadMailboxChanges(data));
    QCOMPARE(countsOf(data), (QList<int>{0, 1, 0, 0}));
}

void TestMailboxSync::notReadyReadsNothing()
{
    AgentvxDouble lib;
    // An init result of 5 leaves the wrapper not ready.
    lib.setInitResult(5);
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    ExtensionTable data = makeTable({"21"});
    data.Numbers[0].counts = {1, 2, 3, 4};
    // reset() drops the initialization calls, so any call made by the read would show.
    lib.reset();

    QVERIFY(!mail.ReadMailboxChanges(data));
    QVERIFY(lib.calls().isEmpty());
    QCOMPARE(countsOf(data), (QList<int>{1, 2, 3, 4}));
}

void TestMailboxSync::writeReply_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("pureIn");
    QTest::addColumn<QStringList>("lines");

    // The first byte is the reply's result code; a non-zero code is logged even with both switches
    // off.
    QTest::newRow("refused, switches off")
        << QByteArray("\x04\x11\x00", 3) << false << QStringList{"<COM Chyba zápisu zpráv:4"};
    // 0xC8 is logged as 200, so the code is read as an unsigned byte.
    QTest::newRow("refused with a high code")
        << QByteArray("\xC8\x11\x00", 3) << true << QStringList{"<COM Chyba zápisu zpráv:200"};
    // A zero code is logged only when Com_PureIn is on.
    QTest::newRow("accepted, Com_PureIn on")
        << QByteArray("\x00\x11\x00", 3) << true << QStringList{"<COM Zápis zpráv"};
    QTest::newRow("accepted, Com_PureIn off")
        << QByteArray("\x00\x11\x00", 3) << false << QStringList{};
}

void TestMailboxSync::writeReply()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, pureIn);
    QFETCH(QStringList, lines);

    EventLog log;
    // The switches start from their defaults with Com_In off, so only Com_PureIn varies between
    // rows.
    log.switches() = LogSwitches{};
    log.switches().Com_In = false;
    log.switches().Com_PureIn = pureIn;
    LogRecorder recorder(log);

    OnMailboxWriteReply(log, payload);

    QCOMPARE(recorder.lines(), lines);
}

QTEST_GUILESS_MAIN(TestMailboxSync)
#include "tst_mailboxsync.moc"
