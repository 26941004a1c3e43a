// The agent with the mail library's network backend reading the extensions' mailboxes on
// a real Dovecot: the message counters that the exchange simulator receives (object 17)
// follow the unread mail, and an IMAP server that goes away holds up nothing.
#include "common/agentprocess.h"
#include "common/dovecotserver.h"
#include "common/testfiles.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Slow = 30000; // generous: the machines are shared
// Each extension's account keeps its voice mail in this folder.
constexpr const char* Folder = "Hlasova posta";

QByteArray message(const QByteArray& headers)
{
    return "From: caller@example.cz\r\nSubject: vzkaz\r\n" + headers + "\r\nText\r\n";
}

QByteArray withPart(const QByteArray& type)
{
    return message("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n")
        .replace("\r\nText\r\n", "\r\n--b\r\nContent-Type: text/plain\r\n\r\nVzkaz\r\n"
                                 "--b\r\nContent-Type: " +
                                     type + "\r\n\r\nAAAA\r\n--b--\r\n");
}

// The agent and the exchange simulator, with the mail library configured for the Dovecot.
struct Site
{
    QTemporaryDir dir;
    DovecotServer imap;
    ToolProcess exchange{QStringLiteral("exchange-sim")};
    ToolProcess agent{QStringLiteral("sarvik-agentd")}; // the service program
    quint16 port = 0;
    // The agent's polls of the exchange.
    QByteArray timers = "Interval=20\nMSGInterval=500\nTrapInterval=5000\nANInterval=1000\n";

    Site()
    {
        for (const char* user : {"21", "22", "23"})
            imap.addUser(QString::fromLatin1(user));
    }

    // Dovecot, with the voice mail folder in every account.
    void startImap()
    {
        QVERIFY2(imap.start(), qPrintable(imap.error()));
        for (const char* user : {"21", "22", "23"})
            imap.command(QString::fromLatin1(user), "CREATE " + DovecotServer::quoted(Folder));
    }

    void start()
    {
        exchange.start({testDataDir() + QStringLiteral("/exchange-imap.ini"),
                        QStringLiteral("--link"), dir.filePath(QStringLiteral("exchange"))});
        QTRY_VERIFY_WITH_TIMEOUT(exchange.has(QStringLiteral("PORT ")), Slow);

        QFile password(dir.filePath(QStringLiteral("imap-password")));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write(QByteArray(DovecotServer::MasterPassword) + "\n");
        password.close();
        QFile::setPermissions(password.fileName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QFile mail(dir.filePath(QStringLiteral("mail.ini")));
        QVERIFY(mail.open(QIODevice::WriteOnly));
        mail.write("[Backend]\nType=network\n[Smtp]\nFrom=ustredna@example.cz\n[Imap]\nUrl=" +
                   imap.url().toUtf8() + "\nCaFile=" + imap.caFile().toUtf8() +
                   "\nLogin={ext}*{user}\nFolder=" + Folder +
                   "\nExtensions=21-23\nInterval=1\n"
                   "PasswordFile=" +
                   password.fileName().toUtf8() +
                   "\n[Queue]\nDir=" + dir.filePath(QStringLiteral("queue")).toUtf8() + "\n");
        mail.close();

        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + dir.filePath(QStringLiteral("exchange")).toLocal8Bit() +
                  ":9600,N,8,1\n[Log]\nExtent=1\n[Timer]\n" + timers +
                  "[M602]\nCestaKeKonfiguraciMail602=" + mail.fileName().toLocal8Bit() +
                  "\nUzivatel=" + DovecotServer::MasterUser +
                  "\nCestaKPracovnimuAdresari=" + dir.path().toLocal8Bit() + "\n");
        ini.close();

        port = freeLocalPort();
        agent.start({QStringLiteral("--config"), ini.fileName(), QStringLiteral("--listen-port"),
                     QString::number(port)});
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("-OK- Inicializace Mail602")), Slow);
    }

    // The last counters the exchange received for an extension: "1 0 2 0".
    bool counters(const char* extension, const char* values) const
    {
        const QStringList lines =
            exchange.matching(QStringLiteral("counters %1: ").arg(QLatin1String(extension)));
        return !lines.isEmpty() && lines.last().endsWith(QLatin1String(values));
    }
};

} // namespace

class TstAgentImap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullReadAfterStartUp_data();
    void fullReadAfterStartUp();
    void countersFollowTheMailboxes();
    void lostCounterWriteIsRepeated();
    void imapServerAway();
};

void TstAgentImap::fullReadAfterStartUp_data()
{
    QTest::addColumn<QList<QByteArray>>(
        "mail21"); // kinds: M ordinary, H voice, F fax, A audio part, T tiff part
    QTest::addColumn<QList<QByteArray>>("mail22");
    QTest::addColumn<QList<QByteArray>>("mail23");
    QTest::addColumn<QStringList>("counters"); // of 21, 22, 23

    QTest::newRow("one of each kind")
        << QList<QByteArray>{"M"} << QList<QByteArray>{"H"} << QList<QByteArray>{"F"}
        << QStringList{"1 0 0 0", "0 1 0 0", "0 0 1 0"};
    QTest::newRow("mixed, by header and by part")
        << QList<QByteArray>{"M", "H", "A", "F", "T", "M"} << QList<QByteArray>{}
        << QList<QByteArray>{"A", "A", "A"} << QStringList{"2 2 2 0", "0 0 0 0", "0 3 0 0"};
}

void TstAgentImap::fullReadAfterStartUp()
{
    QFETCH(QList<QByteArray>, mail21);
    QFETCH(QList<QByteArray>, mail22);
    QFETCH(QList<QByteArray>, mail23);
    QFETCH(QStringList, counters);
    Site site;
    site.startImap();
    const QList<QByteArray>* mail[] = {&mail21, &mail22, &mail23};
    for (int i = 0; i < 3; ++i)
        for (const QByteArray& kind : *mail[i]) {
            const QByteArray text = kind == "M"   ? message("")
                                    : kind == "H" ? message("X-Kind: H\r\n")
                                    : kind == "F" ? message("X-Kind: F\r\n")
                                    : kind == "A" ? withPart("audio/wav")
                                                  : withPart("image/tiff");
            QVERIFY(site.imap.append(QString::number(21 + i), Folder, text) != 0);
        }
    site.start();
    for (int i = 0; i < 3; ++i)
        QTRY_VERIFY2_WITH_TIMEOUT(site.counters(QByteArray::number(21 + i).constData(),
                                                counters[i].toLatin1().constData()),
                                  qPrintable(site.exchange.matching("counters").join('\n')), Slow);
    QCOMPARE(site.agent.terminate(), 0);
}

// Read by a client, deleted, moved, arriving, a folder made anew: the exchange's counters
// follow each change.
void TstAgentImap::countersFollowTheMailboxes()
{
    Site site;
    site.startImap();
    const quint32 voice = site.imap.append("21", Folder, message("X-Kind: H\r\n"));
    const quint32 fax = site.imap.append("21", Folder, message("X-Kind: F\r\n"));
    const quint32 plain = site.imap.append("21", Folder, message(""));
    site.start();
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "1 1 1 0"), Slow);

    site.imap.select("21", Folder, "UID STORE " + QByteArray::number(voice) + " +FLAGS (\\Seen)");
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "1 0 1 0"), Slow);
    site.imap.select("21", Folder, "UID STORE " + QByteArray::number(fax) + " +FLAGS (\\Deleted)");
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "1 0 0 0"), Slow);
    site.imap.select("21", Folder, "UID MOVE " + QByteArray::number(plain) + " INBOX");
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "0 0 0 0"), Slow);
    site.imap.append("22", Folder, withPart("audio/ogg"));
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("22", "0 1 0 0"), Slow);

    // A voice message left in 21's mailbox lights its counter; reading it clears it.
    const quint32 left = site.imap.append("21", Folder, message("X-Kind: H\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "0 1 0 0"), Slow);
    site.imap.select("21", Folder, "UID STORE " + QByteArray::number(left) + " +FLAGS (\\Seen)");
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "0 0 0 0"), Slow);

    // 22's folder deleted and made again (another UIDVALIDITY, the UIDs from 1 again)
    // with other mail: the next read is a full one.
    site.imap.command("22", "DELETE " + DovecotServer::quoted(Folder));
    site.imap.command("22", "CREATE " + DovecotServer::quoted(Folder));
    site.imap.append("22", Folder, message("X-Kind: F\r\n"));
    site.imap.append("22", Folder, message(""));
    QTRY_VERIFY2_WITH_TIMEOUT(site.counters("22", "1 0 1 0"),
                              qPrintable(site.exchange.matching("counters").join('\n')), Slow);
    QCOMPARE(site.agent.terminate(), 0);
}

// The agent confirms a read to the library as soon as it has the counters, before they
// reach the exchange; a write the exchange never answers is sent again at the next
// read, changes or not, so that the exchange does not keep a lamp lit for a message
// that was read while the line dropped the write.
void TstAgentImap::lostCounterWriteIsRepeated()
{
    Site site;
    // The mailbox reads alone, so that the write is the request the silence meets.
    site.timers = "Interval=20\nMSGInterval=500\nTrapInterval=0\nANInterval=0\n";
    site.startImap();
    const quint32 voice = site.imap.append("21", Folder, message("X-Kind: H\r\n"));
    site.start();
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("21", "0 1 0 0"), Slow);

    site.exchange.write("silent on");
    QTRY_VERIFY_WITH_TIMEOUT(site.exchange.has(QStringLiteral("silent on:")), Slow);
    site.imap.select("21", Folder, "UID STORE " + QByteArray::number(voice) + " +FLAGS (\\Seen)");
    // The write with the new counters reaches the exchange and is lost.
    QTRY_VERIFY2_WITH_TIMEOUT(
        site.exchange.has(QStringLiteral("write 17[0] 12 bytes (silent: no answer)")),
        qPrintable(site.exchange.lines.mid(site.exchange.lines.size() - 30).join('\n')), Slow);
    site.exchange.write("silent off");
    QTRY_VERIFY2_WITH_TIMEOUT(site.counters("21", "0 0 0 0"),
                              qPrintable(site.exchange.matching("counters").join('\n')), Slow);
    // Once the exchange has answered, a read without changes writes nothing.
    QTest::qWait(1500);
    const qsizetype writes = site.exchange.matching(QStringLiteral("write 17[0]")).size();
    QTest::qWait(1500);
    QCOMPARE(site.exchange.matching(QStringLiteral("write 17[0]")).size(), writes);
    QCOMPARE(site.agent.terminate(), 0);
}

// Dovecot stopped, then started: the agent keeps relaying, the counters stay, and they
// are right again once the server is back.
void TstAgentImap::imapServerAway()
{
    Site site;
    site.startImap();
    site.imap.append("23", Folder, message("X-Kind: H\r\n"));
    site.start();
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("23", "0 1 0 0"), Slow);

    site.imap.stop();
    // Reads fail now; each sends the counters the exchange had.
    const qsizetype mark = site.exchange.lines.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        site.exchange.lines.mid(mark).filter(QStringLiteral("counters 23: ")).size() >= 3, Slow);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, site.port);
    QVERIFY(client.waitForConnected(Slow));
    for (int i = 0; i < 5; ++i) {
        QByteArray reply;
        for (int attempt = 0; attempt < 100; ++attempt) {
            client.write(QByteArray("\x00\x05\x02", 3));
            QVERIFY(client.waitForReadyRead(Slow));
            reply = client.readAll();
            if (!(reply.size() == 2 && quint8(reply[0]) == 255))
                break;
            QTest::qWait(20); // the link is busy with the agent's own poll
        }
        QVERIFY(reply.size() >= 3);
        QCOMPARE(reply.left(3), QByteArray("\x00\x05\x02", 3));
    }
    // The counters the exchange got meanwhile are the ones it had.
    for (const QString& line : site.exchange.lines.mid(mark).filter("counters 23: "))
        QVERIFY2(line.endsWith("0 1 0 0"), qPrintable(line));

    site.startImap();
    site.imap.append("23", Folder, message("X-Kind: F\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(site.counters("23", "0 1 1 0"), Slow);
    QCOMPARE(site.agent.terminate(), 0);
}

QTEST_GUILESS_MAIN(TstAgentImap)
#include "tst_agentimap.moc"
