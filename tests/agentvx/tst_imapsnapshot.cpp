// The reads of the network backend, from what the poll of each folder found:
// the folder's answers go in (STATUS, the unseen UIDs, their kinds), the
// records come out as the agent walks them.
#include "changereader.h"
#include "common/recordstext.h"
#include "imap/imapfolderpoll.h"
#include "imap/imapreader.h"
#include "messageids.h"

#include <QTest>

#include <map>

using namespace agentvx;

namespace {

// A server's folders as the poll sees them: per extension a UIDVALIDITY and
// the unseen messages with their kinds.
struct Folder
{
    std::uint32_t uidValidity = 1;
    std::map<std::uint32_t, char> unseen;
    std::uint64_t modSeq = 1;
};

class Poll
{
public:
    std::map<std::string, Folder> server;
    int fetchedMessages = 0;
    int searches = 0;

    // One interval: STATUS per folder, the search and fetch only when it moved.
    StoreState run()
    {
        StoreState snapshot;
        for (const auto& [ext, folder] : server) {
            FolderPoll& poll = m_polls[ext];
            ImapStatus status;
            status.uidValidity = folder.uidValidity;
            status.unseen = std::uint32_t(folder.unseen.size());
            status.highestModSeq = folder.modSeq;
            if (poll.needsSearch(status)) {
                ++searches;
                std::vector<std::uint32_t> uids;
                for (const auto& [uid, kind] : folder.unseen)
                    uids.push_back(uid);
                for (std::uint32_t uid : poll.searched(folder.uidValidity, uids)) {
                    ++fetchedMessages;
                    poll.classified(uid, folder.unseen.at(uid));
                }
                poll.fetched(status);
            }
            snapshot[ext] = poll.mailboxState(ext, "INBOX", m_ids);
        }
        return snapshot;
    }

private:
    std::map<std::string, FolderPoll> m_polls;
    MessageIds m_ids;
};

} // namespace

class TestImapSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void fullReadGroupsByKind();
    void changes_data();
    void changes();
    void unconfirmedReadIsReportedAgain();
    void recreatedFolder();
    void unchangedFolderIsNotSearched();
    void identifiersStayAcrossRestarts();
    void uidSets_data();
    void uidSets();
    void outageLines();
};

void TestImapSnapshot::fullReadGroupsByKind()
{
    Poll poll;
    poll.server["21"].unseen = {{1, 'M'}, {2, 'H'}, {3, 'H'}, {7, 'F'}};
    poll.server["22"].unseen = {};
    poll.server["23"].unseen = {{4, 'F'}};
    ChangeReader reads;
    const StoreState now = poll.run();
    QVERIFY(reads.changed(now));
    MailboxRecord* head = nullptr;
    reads.read(&head, AVX_READ_FULL, now);
    QCOMPARE(recordsText(head, true), "21 F=1 H=2 M=1; 22; 23 F=1");
    QCOMPARE(reads.confirm(&head), Ok);
    QVERIFY(!reads.changed(poll.run()));
}

void TestImapSnapshot::changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("records");

    QTest::newRow("read by a client") << "seen 2"
                                      << "21 H-1";
    QTest::newRow("deleted") << "gone 1"
                             << "21 M-1";
    QTest::newRow("arriving") << "new 9 F"
                              << "21 F+1";
    QTest::newRow("voice read, fax arriving") << "seen 2;new 9 F"
                                              << "21 H-1 F+1";
    QTest::newRow("kind changed") << "kind 1 H"
                                  << "21 M-1 H+1";
    QTest::newRow("other mailbox") << "new22 5 H"
                                   << "22 H+1";
}

void TestImapSnapshot::changes()
{
    QFETCH(QString, change);
    QFETCH(QString, records);
    Poll poll;
    poll.server["21"].unseen = {{1, 'M'}, {2, 'H'}};
    poll.server["22"].unseen = {};
    ChangeReader reads;
    MailboxRecord* head = nullptr;
    reads.read(&head, AVX_READ_FULL, poll.run());
    QCOMPARE(reads.confirm(&head), Ok);

    for (const QString& step : change.split(u';')) {
        const QStringList w = step.split(u' ');
        Folder& f = poll.server[w[0] == "new22" ? "22" : "21"];
        const std::uint32_t uid = w[1].toUInt();
        if (w[0] == "seen" || w[0] == "gone")
            f.unseen.erase(uid);
        else
            f.unseen[uid] = w[2].at(0).toLatin1(); // new, or the kind the rules give now
        ++f.modSeq;
    }
    if (change.startsWith("kind")) {
        // A kind is taken once per message; a new rule shows after a restart of the
        // poll, which finds the same identifiers.
        Poll restarted;
        restarted.server = poll.server;
        poll = restarted;
    }
    const StoreState now = poll.run();
    QVERIFY(reads.changed(now));
    reads.read(&head, AVX_READ_CHANGES, now);
    QCOMPARE(recordsText(head, false), records);
    QCOMPARE(reads.confirm(&head), Ok);
    QVERIFY(!reads.changed(poll.run()));
}

void TestImapSnapshot::unconfirmedReadIsReportedAgain()
{
    Poll poll;
    poll.server["21"].unseen = {{1, 'M'}};
    ChangeReader reads;
    MailboxRecord* head = nullptr;
    reads.read(&head, AVX_READ_FULL, poll.run());
    QCOMPARE(reads.confirm(&head), Ok);

    poll.server["21"].unseen[2] = 'H';
    ++poll.server["21"].modSeq;
    reads.read(&head, AVX_READ_CHANGES, poll.run());
    QCOMPARE(recordsText(head, false), "21 H+1");
    // Not confirmed: a further arrival is reported together with it.
    poll.server["21"].unseen[3] = 'F';
    ++poll.server["21"].modSeq;
    reads.dropPending();
    reads.read(&head, AVX_READ_CHANGES, poll.run());
    QCOMPARE(recordsText(head, false), "21 F+1 H+1");
    QCOMPARE(reads.confirm(&head), Ok);
    reads.read(&head, AVX_READ_CHANGES, poll.run());
    QCOMPARE(recordsText(head, false), "");
}

// A folder deleted and made again (another UIDVALIDITY, UIDs from 1 again) is told
// from one whose messages changed.
void TestImapSnapshot::recreatedFolder()
{
    Poll poll;
    poll.server["21"].unseen = {{1, 'M'}, {2, 'H'}};
    poll.server["22"].unseen = {{1, 'F'}};
    const StoreState confirmed = poll.run();

    poll.server["22"].unseen[2] = 'M';
    ++poll.server["22"].modSeq;
    QVERIFY(!folderRecreated(confirmed, poll.run()));

    poll.server["21"] = Folder{};
    poll.server["21"].uidValidity = 2;
    poll.server["21"].unseen = {{1, 'H'}};
    const StoreState recreated = poll.run();
    QVERIFY(folderRecreated(confirmed, recreated));
    QVERIFY(!folderRecreated(recreated, poll.run()));

    // Made again empty, or holding messages where there were none: nothing to recount.
    poll.server["21"] = Folder{};
    poll.server["21"].uidValidity = 3;
    QVERIFY(!folderRecreated(confirmed, poll.run()));
    QVERIFY(!folderRecreated(StoreState{}, recreated));
}

void TestImapSnapshot::unchangedFolderIsNotSearched()
{
    Poll poll;
    for (int ext = 20; ext < 30; ++ext)
        poll.server[std::to_string(ext)].unseen = {{1, 'M'}, {2, 'H'}};
    poll.run();
    QCOMPARE(poll.searches, 10);
    QCOMPARE(poll.fetchedMessages, 20);
    poll.run();
    QCOMPARE(poll.searches, 10);
    // A flag changed in one folder: that folder is searched, nothing is fetched again.
    poll.server["21"].unseen.erase(1);
    ++poll.server["21"].modSeq;
    poll.run();
    QCOMPARE(poll.searches, 11);
    QCOMPARE(poll.fetchedMessages, 20);

    // Without HIGHESTMODSEQ every folder is searched every time.
    FolderPoll folder;
    ImapStatus status;
    status.uidValidity = 1;
    status.unseen = 0;
    folder.searched(1, {});
    folder.fetched(status);
    QVERIFY(folder.needsSearch(status));
}

void TestImapSnapshot::identifiersStayAcrossRestarts()
{
    auto ids = [](Poll& poll) {
        QList<quint32> out;
        StoreState s = poll.run();
        for (const auto& [unique, message] : s["21"])
            out << message.id;
        return out;
    };
    Poll first;
    first.server["21"].unseen = {{1, 'M'}, {2, 'H'}};
    Poll second;
    second.server["22"].unseen = {{1, 'M'}};
    second.server["21"].unseen = {{1, 'M'}, {2, 'H'}};
    const QList<quint32> a = ids(first);
    QCOMPARE(ids(second), a);
    QCOMPARE(a.size(), 2);
    QVERIFY(a[0] != a[1] && a[0] != 0 && a[1] != 0);
}

void TestImapSnapshot::uidSets_data()
{
    QTest::addColumn<QList<quint32>>("uids");
    QTest::addColumn<QString>("text");
    QTest::newRow("runs") << QList<quint32>{5, 3, 4, 9, 12, 13, 4} << "3:5,9,12:13";
    QTest::newRow("one") << QList<quint32>{7} << "7";
    QTest::newRow("top") << QList<quint32>{4294967295u, 4294967294u} << "4294967294:4294967295";
}

void TestImapSnapshot::uidSets()
{
    QFETCH(QList<quint32>, uids);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(uidSetText({uids.begin(), uids.end()})), text);
}

// One line when an outage starts and one when it ends, whatever the number of tries.
void TestImapSnapshot::outageLines()
{
    OutageNotice notice;
    QStringList lines;
    for (bool ok : {true, true, false, false, false, true, true, false, true}) {
        if (const auto line = notice.update(ok, "imaps://mail:993", "Login denied"))
            lines << QString::fromStdString(*line);
    }
    QCOMPARE(lines,
             QStringList({"agentvx: IMAP server imaps://mail:993 cannot be read: Login denied",
                          "agentvx: IMAP server imaps://mail:993 answers again",
                          "agentvx: IMAP server imaps://mail:993 cannot be read: Login denied",
                          "agentvx: IMAP server imaps://mail:993 answers again"}));
    OutageNotice fromStart;
    QVERIFY(fromStart.update(false, "s", "down").has_value());
}

QTEST_APPLESS_MAIN(TestImapSnapshot)
#include "tst_imapsnapshot.moc"
