// The poll of the extensions' mailboxes against a real Dovecot: what it finds, what it
// costs when nothing changed, and how it reports a server that is down, a refused login
// and a certificate that does not verify.
#include "common/dovecotserver.h"
#include "imap/imapmailboxes.h"
#include "imap/imappoller.h"
#include "imap/imapreader.h"
#include "network/mailworker.h"

#include <QTcpServer>

#include <QTest>

using namespace agentvx;

namespace {

// Builds a minimal message: fixed From and Subject lines, then the extra headers, each of which
// must end in CRLF, then the empty line that closes the header block, then the body.
QByteArray message(const QByteArray& headers, const QByteArray& body = "Text\r\n")
{
    return "From: caller@example.cz\r\nSubject: test\r\n" + headers + "\r\n" + body;
}

// A message with one attachment of the given type.
QByteArray withPart(const QByteArray& type)
{
    // Boundary "b" splits a plain-text part from one base64 part of the given type with a raw
    // UTF-8 file name. kindsOfUnseenMessages shows the part's type picks the kind: audio/x-wav
    // counts as H, image/tiff as F and application/pdf as M.
    return message("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
                   "--b\r\nContent-Type: text/plain\r\n\r\nVzkaz\r\n--b\r\nContent-Type: " + type +
                       "; name=\"zpr\xc3\xa1va\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                       "AAAA\r\n--b--\r\n");
}

// No X-Kind header and no attachment, so it is counted as kind M.
QByteArray ordinary()
{
    return message("");
}
// X-Kind H is counted as kind H, the same as a message with an audio attachment.
QByteArray voice()
{
    return message("X-Kind: H\r\n");
}
// X-Kind F is counted as kind F, the same as a message with a TIFF attachment.
QByteArray fax()
{
    return message("X-Kind: F\r\n");
}

// "21 F1 H2 M1; 22; 23 H1": the unseen messages of each extension by kind.
QString summary(const MailboxSnapshot& s)
{
    // One entry per mailbox, in the order s.state yields them. An empty mailbox gives its bare
    // name, such as "22".
    QStringList boxes;
    for (const auto& [name, box] : s.state) {
        // std::map keeps the letters in ascending order, so three kinds always print as F, H, M.
        std::map<char, int> kinds;
        for (const auto& [unique, m] : box)
            ++kinds[m.kind];
        QString text = QString::fromStdString(name);
        for (const auto& [kind, n] : kinds)
            text += QStringLiteral(" %1%2").arg(QLatin1Char(kind)).arg(n);
        boxes << text;
    }
    return boxes.join(QStringLiteral("; "));
}

} // namespace

// Every test shares one Dovecot instance, which is started once in initTestCase. Tests append to
// accounts 21 to 23 and expect them to start out empty.
class TestImapPoller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void kindsOfUnseenMessages();
    void changesSeenByTheNextPoll_data();
    void changesSeenByTheNextPoll();
    void unchangedMailboxesCostOneQueryEach();
    void mailboxLayouts_data();
    void mailboxLayouts();
    void folderMadeAgain();
    void serverDownAndBack();
    void refusals_data();
    void refusals();
    void readerPublishesEachPoll();
    void silentServer();

private:
    // Builds the settings used by most tests: the three extensions 21, 22 and 23 on the shared
    // server, read with the master user's credentials.
    ImapPollSettings settings(const QString& extensions = QStringLiteral("21-23")) const;
    std::unique_ptr<DovecotServer> m_server;
    int m_round = 0;
};

ImapPollSettings TestImapPoller::settings(const QString& extensions) const
{
    ImapPollSettings s;
    s.server.url = m_server->url().toStdString();
    s.server.caFile = m_server->caFile().toStdString();
    s.server.timeoutSeconds = 10;
    // The agent logs in to each extension's own account as the master user, and the account name
    // stands before the asterisk.
    s.login = "{ext}*{user}";
    s.folder = "INBOX";
    // An empty string keeps the default extension list. mailboxLayouts uses this to have the
    // extensions found by the folder template instead.
    if (!extensions.isEmpty())
        s.extensions = parseExtensions(extensions.toStdString()).value();
    s.user = DovecotServer::MasterUser;
    s.password = DovecotServer::MasterPassword;
    return s;
}

void TestImapPoller::initTestCase()
{
    m_server = std::make_unique<DovecotServer>();
    // Accounts 31, 32 and voicemail serve the layout tests. If start fails, the whole run stops
    // with the server's error.
    for (const char* user : {"21", "22", "23", "24", "25", "26", "31", "32", "voicemail"})
        m_server->addUser(QString::fromLatin1(user));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TestImapPoller::init()
{
    // Each test starts from empty mailboxes.
    for (const char* user : {"21", "22", "23"}) {
        // IMAP's EXPUNGE removes only messages flagged \Deleted, so the flag is set on every UID
        // first. UIDs are not reused after this, which is why later tests must work relative to
        // the UIDs that append returns.
        m_server->select(QString::fromLatin1(user), "INBOX", "UID STORE 1:* +FLAGS (\\Deleted)");
        m_server->select(QString::fromLatin1(user), "INBOX", "EXPUNGE");
    }
}

// Expected tally for 21: the ordinary message gives M, the voice message and the wav give two H,
// the fax gives F. For 23: the tiff gives F, the pdf gives M, and the voice message is left out
// because it is read.
void TestImapPoller::kindsOfUnseenMessages()
{
    m_server->append("21", "INBOX", ordinary());
    m_server->append("21", "INBOX", voice());
    m_server->append("21", "INBOX", withPart("audio/x-wav"));
    m_server->append("21", "INBOX", fax());
    m_server->append("23", "INBOX", withPart("image/tiff"));
    m_server->append("23", "INBOX", withPart("application/pdf"));
    const quint32 read = m_server->append("23", "INBOX", voice());
    m_server->select("23", "INBOX", "UID STORE " + QByteArray::number(read) + " +FLAGS (\\Seen)");

    ImapPoller poller(settings(), nullptr);
    const MailboxSnapshot s = poller.poll();
    QVERIFY2(!s.failed, poller.lastError().c_str());
    QCOMPARE(summary(s), "21 F1 H2 M1; 22; 23 F1 M1");

    // One entry per extension, in the order of the settings, so index 0 is 21.
    const auto folders = poller.folders();
    QCOMPARE(folders.size(), size_t(3));
    QCOMPARE(folders[0].folder, "INBOX");
    QVERIFY(folders[0].found);
    QCOMPARE(folders[0].unseenByKind.at('H'), 2);
}

void TestImapPoller::changesSeenByTheNextPoll_data()
{
    // The UIDs in the commands are written as if the round's first message were 1. The test shifts
    // them to the real UIDs.
    QTest::addColumn<QByteArray>("command"); // in 21's INBOX; UIDs 1 voice, 2 ordinary
    QTest::addColumn<QString>("after");

    QTest::newRow("read") << QByteArray("UID STORE 1 +FLAGS (\\Seen)") << "21 M1; 22; 23";
    // The expected value in this row is replaced in the test body, because the message is marked
    // read and then unread again.
    QTest::newRow("marked unread again")
        << QByteArray("UID STORE 2 +FLAGS (\\Seen)") << "21 H1; 22; 23";
    // A message flagged \Deleted but still in the folder no longer counts as unseen.
    QTest::newRow("deleted, not expunged")
        << QByteArray("UID STORE 1 +FLAGS (\\Deleted)") << "21 M1; 22; 23";
    QTest::newRow("moved away") << QByteArray("UID MOVE 1 Archiv") << "21 M1; 22; 23";
    // An empty command means a fax is appended instead.
    QTest::newRow("arriving") << QByteArray() << "21 F1 H1 M1; 22; 23";
}

void TestImapPoller::changesSeenByTheNextPoll()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, after);
    // Archiv is the target of the move row. The CREATE is repeated each row and its reply is not
    // checked.
    m_server->command("21", "CREATE Archiv");
    const quint32 first = m_server->append("21", "INBOX", voice());
    m_server->append("21", "INBOX", ordinary());
    ImapPoller poller(settings(), nullptr);
    MailboxSnapshot before = poller.poll();
    QCOMPARE(summary(before), "21 H1 M1; 22; 23");

    if (command.isEmpty()) {
        m_server->append("21", "INBOX", fax());
    } else {
        // UIDs are given relative to the first message of this round.
        QByteArray shifted = command;
        // The trailing space keeps "1 " from matching the start of a longer number. For example,
        // if first is 7, "UID STORE 1 +FLAGS" becomes "UID STORE 7 +FLAGS".
        shifted.replace("UID STORE 1 ", "UID STORE " + QByteArray::number(first) + " ");
        shifted.replace("UID STORE 2 ", "UID STORE " + QByteArray::number(first + 1) + " ");
        shifted.replace("UID MOVE 1 ", "UID MOVE " + QByteArray::number(first) + " ");
        // A reply that starts with "failed" means the command did not run, which would make the
        // expected count meaningless.
        QVERIFY(!m_server->select("21", "INBOX", shifted).startsWith("failed"));
        if (QTest::currentDataTag() == QByteArray("marked unread again"))
            m_server->select("21", "INBOX",
                             "UID STORE " + QByteArray::number(first + 1) + " -FLAGS (\\Seen)");
    }
    const MailboxSnapshot now = poller.poll();
    QVERIFY2(!now.failed, poller.lastError().c_str());
    // Setting \Seen and then clearing it leaves both messages unseen, so the poll must count them
    // as at the start.
    if (QTest::currentDataTag() == QByteArray("marked unread again"))
        after = "21 H1 M1; 22; 23";
    QCOMPARE(summary(now), after);
    // Messages that stayed keep their identifiers.
    for (const auto& [unique, m] : now.state.at("21"))
        if (before.state.at("21").count(unique))
            QCOMPARE(before.state.at("21").at(unique).id, m.id);
}

void TestImapPoller::unchangedMailboxesCostOneQueryEach()
{
    // i%2 alternates the kinds, which gives three faxes and two voice messages in 22.
    for (int i = 0; i < 5; ++i)
        m_server->append("22", "INBOX", i % 2 ? voice() : fax());
    ImapPoller poller(settings(), nullptr);
    QVERIFY(!poller.poll().failed);
    // The first poll has nothing to compare against, so it costs more than one command per
    // mailbox.
    QVERIFY(poller.lastCommandCount() > 3);
    QVERIFY(!poller.poll().failed);
    // With nothing changed, the cost is exactly one command for each of the three extensions.
    QCOMPARE(poller.lastCommandCount(), 3);
    // One message read: that folder is searched again, nothing fetched (nothing new).
    m_server->select("22", "INBOX", "UID STORE 1:* +FLAGS (\\Seen)");
    QCOMPARE(summary(poller.poll()), "21; 22; 23");
    QCOMPARE(poller.lastCommandCount(), 3 + 3);
}

void TestImapPoller::mailboxLayouts_data()
{
    QTest::addColumn<QString>("login");      // the agent's login template
    QTest::addColumn<QString>("folder");     // the folder template
    QTest::addColumn<QString>("extensions"); // empty: found by the folder template
    QTest::addColumn<QString>("owner");      // the account that holds an extension's mail
    QTest::addColumn<QString>("ownFolder");  // the folder there

    // Each extension has its own account, and the folder template names a folder inside it.
    QTest::newRow("an account per extension, the agent as master user") << "{ext}*{user}"
                                                                        << "INBOX"
                                                                        << "31,32"
                                                                        << "{ext}"
                                                                        << "INBOX";
    // The extensions' folders are reached through the voicemail account's shared namespace.
    QTest::newRow("shared folders") << "voicemail*{user}"
                                    << "shared/{ext}/INBOX"
                                    << "31,32"
                                    << "{ext}"
                                    << "INBOX";
    // The extensions are not listed: they are found from the folders that match the template
    // inside the single voicemail account.
    QTest::newRow("a folder per extension in one account")
        << "voicemail*{user}" << QStringLiteral("Hlasová pošta/{ext}") << ""
        << "voicemail" << QStringLiteral("Hlasová pošta/{ext}");
}

// Each layout finds the extension's folder, counts its unseen mail and sees a message that
// its owner read.
void TestImapPoller::mailboxLayouts()
{
    QFETCH(QString, login);
    QFETCH(QString, folder);
    QFETCH(QString, extensions);
    QFETCH(QString, owner);
    QFETCH(QString, ownFolder);
    // text is taken by value, so the template passed in stays unchanged for the next call.
    const auto at = [](QString text, const char* ext) {
        return text.replace(QStringLiteral("{ext}"), QLatin1String(ext));
    };
    // The owner's folders, made if need be and emptied: the rows share the server.
    for (const char* ext : {"31", "32"}) {
        // Non-ASCII folder names go over the wire in IMAP's modified UTF-7, so they are converted
        // before CREATE, SELECT and APPEND.
        const QString wire =
            QString::fromStdString(toModifiedUtf7(at(ownFolder, ext).toStdString()));
        m_server->command(at(owner, ext), "CREATE " + DovecotServer::quoted(wire));
        m_server->select(at(owner, ext), wire, "UID STORE 1:* +FLAGS (\\Deleted)");
        m_server->select(at(owner, ext), wire, "EXPUNGE");
    }
    const QString folder31 =
        QString::fromStdString(toModifiedUtf7(at(ownFolder, "31").toStdString()));
    // The UID is kept so the message can be marked read later in its owner's folder.
    const quint32 voiceUid = m_server->append(at(owner, "31"), folder31, voice());
    QVERIFY(voiceUid != 0);
    QVERIFY(
        m_server->append(at(owner, "32"),
                         QString::fromStdString(toModifiedUtf7(at(ownFolder, "32").toStdString())),
                         fax()) != 0);

    ImapPollSettings s = settings(extensions);
    s.login = login.toStdString();
    s.folder = folder.toStdString();
    ImapPoller poller(s, nullptr);
    const MailboxSnapshot first = poller.poll();
    QVERIFY2(!first.failed, poller.lastError().c_str());
    QCOMPARE(summary(first), "31 H1; 32 F1");
    // The reported folder is the template with the extension filled in, given in readable form
    // rather than in modified UTF-7.
    QCOMPARE(QString::fromStdString(poller.folders()[0].folder), at(folder, "31"));
    QVERIFY(poller.folders()[0].found);

    // The owner, not the agent, marks the message read. The next poll must still see the change.
    m_server->select(at(owner, "31"), folder31,
                     "UID STORE " + QByteArray::number(voiceUid) + " +FLAGS (\\Seen)");
    const MailboxSnapshot second = poller.poll();
    QVERIFY2(!second.failed, poller.lastError().c_str());
    QCOMPARE(summary(second), "31; 32 F1");
}

// A folder deleted and made again has another UIDVALIDITY: the reads tell it from a
// folder whose messages changed.
void TestImapPoller::folderMadeAgain()
{
    const QString base = QStringLiteral("Hlasová pošta");
    const QString folder31 = QString::fromStdString(toModifiedUtf7((base + "/31").toStdString()));
    // Made if need be and emptied: mailboxLayouts leaves mail in the same folder.
    m_server->command("voicemail", "CREATE " + DovecotServer::quoted(folder31));
    m_server->select("voicemail", folder31, "UID STORE 1:* +FLAGS (\\Deleted)");
    m_server->select("voicemail", folder31, "EXPUNGE");
    m_server->append("voicemail", folder31, voice());
    ImapPollSettings s = settings(QStringLiteral("31"));
    s.login = "voicemail*{user}";
    s.folder = (base + "/{ext}").toStdString();
    ImapPoller poller(s, nullptr);
    const MailboxSnapshot first = poller.poll();
    QVERIFY2(!first.failed, poller.lastError().c_str());
    QCOMPARE(summary(first), "31 H1");

    // DELETE followed by CREATE gives the folder the same name but a new UIDVALIDITY.
    m_server->command("voicemail", "DELETE " + DovecotServer::quoted(folder31));
    m_server->command("voicemail", "CREATE " + DovecotServer::quoted(folder31));
    m_server->append("voicemail", folder31, fax());
    const MailboxSnapshot second = poller.poll();
    // The old voice message must not survive into the new folder's tally.
    QCOMPARE(summary(second), "31 F1");
    QVERIFY(folderRecreated(first.state, second.state));
}

void TestImapPoller::serverDownAndBack()
{
    m_server->append("21", "INBOX", voice());
    ImapPoller poller(settings(), nullptr);
    QCOMPARE(summary(poller.poll()), "21 H1; 22; 23");
    // The same poller is used across the outage, so it has to reconnect without being recreated.
    m_server->stop();
    const MailboxSnapshot down = poller.poll();
    // On failure, the server's log is printed.
    QVERIFY2(down.failed, qPrintable(m_server->log()));
    QVERIFY(!poller.lastError().empty());
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    const MailboxSnapshot back = poller.poll();
    QVERIFY2(!back.failed, poller.lastError().c_str());
    QCOMPARE(summary(back), "21 H1; 22; 23");
}

void TestImapPoller::refusals_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("error"); // part of the reason given

    QTest::newRow("wrong password") << "password"
                                    << "Login denied";
    QTest::newRow("certificate not trusted") << "certificate"
                                             << "certificate";
    // This row returns before the error text is checked, so its empty text is never used.
    QTest::newRow("no such extension") << "unknown"
                                       << "";
    // Port 1 has nothing listening, so the connection itself is refused.
    QTest::newRow("nothing listening") << "port"
                                       << "connect";
}

void TestImapPoller::refusals()
{
    QFETCH(QString, what);
    QFETCH(QString, error);
    // A server of its own: Dovecot delays every login from an address that failed to
    // log in, which would slow the other tests down.
    DovecotServer own;
    own.addUser("21");
    QVERIFY2(own.start(), qPrintable(own.error()));
    ImapPollSettings s = settings(QStringLiteral("21"));
    s.server.url = own.url().toStdString();
    s.server.caFile = own.caFile().toStdString();
    if (what == "password")
        s.password = "wrong";
    else if (what == "certificate")
        s.server.caFile.clear(); // the system's store, which does not know the test's
    else if (what == "unknown")
        s.extensions = {"21", "99"};
    else if (what == "port")
        s.server.url = "imap://127.0.0.1:1";
    ImapPoller poller(s, nullptr);
    const MailboxSnapshot snapshot = poller.poll();
    if (what == "unknown") {
        // An extension without an account has no mailbox; the others are read.
        QVERIFY2(!snapshot.failed, poller.lastError().c_str());
        QCOMPARE(summary(snapshot), "21");
        // Index 1 is the extension 99.
        QVERIFY(!poller.folders()[1].found);
        return;
    }
    QVERIFY(snapshot.failed);
    // The check is for a part of the reason only, ignoring case, so small wording changes on the
    // server side do not break it.
    QVERIFY2(QString::fromStdString(poller.lastError()).contains(error, Qt::CaseInsensitive),
             poller.lastError().c_str());
}

// The reader on the mail worker's thread publishes each poll; an outage is a failed
// snapshot that keeps the last good state.
void TestImapPoller::readerPublishesEachPoll()
{
    m_server->append("22", "INBOX", voice());
    SharedMailboxes shared;
    MailWorker worker;
    // The reader polls once a second and publishes into shared.
    auto job = std::make_unique<ImapReader>(settings(), std::chrono::seconds(1), shared);
    // The reference is taken before the job is handed over, so the test can still read the poll
    // count.
    const ImapReader& reader = *job;
    worker.addJob(std::move(job));
    // Nothing is published before the worker starts.
    QVERIFY(!shared.latest().fetched);
    QVERIFY(worker.start());
    // QTRY_VERIFY retries the check until it holds or its time-out passes.
    QTRY_VERIFY(reader.polls() >= 1);
    QCOMPARE(summary(shared.latest()), "21; 22 H1; 23");

    m_server->stop();
    // Waits for at least one poll made while the server is down.
    const auto down = reader.polls();
    QTRY_VERIFY(reader.polls() > down);
    QVERIFY(shared.latest().failed);
    // The failed snapshot still carries the last good tally.
    QCOMPARE(summary(shared.latest()), "21; 22 H1; 23");

    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    m_server->append("21", "INBOX", fax());
    // Only a poll after the restart can see the new fax, so both conditions must hold at once.
    QTRY_VERIFY(!shared.latest().failed && summary(shared.latest()) == "21 F1; 22 H1; 23");
    worker.stop();
}

// A server that takes the connection and never says a word: nothing is published, and
// the worker's stop does not wait for the command's time-out.
void TestImapPoller::silentServer()
{
    // The server listens but never accepts or answers, so the reader's first command waits for a
    // reply.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    ImapPollSettings s = settings();
    s.server.url = QStringLiteral("imap://127.0.0.1:%1").arg(silent.serverPort()).toStdString();
    // An hour-long time-out means that a stop waiting for it would hang the test far past QTRY's
    // limit.
    s.server.timeoutSeconds = 3600;
    SharedMailboxes shared;
    MailWorker worker;
    auto job = std::make_unique<ImapReader>(s, std::chrono::seconds(1), shared);
    const ImapReader& reader = *job;
    worker.addJob(std::move(job));
    QVERIFY(worker.start());
    // Waits until the reader has actually connected before stopping it.
    QTRY_VERIFY(silent.hasPendingConnections());
    QVERIFY(!shared.latest().fetched);
    worker.stop();
    // The poll in progress never completed, so no count was recorded.
    QCOMPARE(reader.polls(), 0u);
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImapPoller)
#include "tst_imappoller.moc"
