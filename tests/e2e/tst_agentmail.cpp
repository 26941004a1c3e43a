// The agent, the exchange simulator and our mail library on a real SMTP server
// (tests/common/mailserver.py): TRAPs and the two status messages arrive once, with the
// address of their address type and the exact texts, also when the server is down when
// they come and the agent is restarted before it comes up, and when the disk does not
// take a TRAP's mail before the library must answer.
#include "common/agentprocess.h"
#include "common/mailserver.h"
#include "common/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Slow = 30000; // generous: the machines are shared

struct MailSite
{
    QTemporaryDir dir;
    ToolProcess exchange{QStringLiteral("exchange-sim")};
    ToolProcess agent{QStringLiteral("sarvik-agentd")}; // the service program
    TestMailServer server{dir.filePath(QStringLiteral("server"))};

    // The server asks for the agent's login, the one writeConfig hands over.
    static TestMailServer::Options agentLogin(quint16 port = 0)
    {
        TestMailServer::Options options;
        options.user = QStringLiteral("agent");
        options.password = QStringLiteral("tajne");
        options.port = port;
        return options;
    }

    void startExchange(const QString& scenario)
    {
        exchange.start({testDataDir() + QLatin1Char('/') + scenario, QStringLiteral("--link"),
                        dir.filePath(QStringLiteral("exchange"))});
        QTRY_VERIFY_WITH_TIMEOUT(exchange.has(QStringLiteral("PORT ")), Slow);
    }

    // Agent.ini (UTF-8) pointing at mail.ini for a server on port; the password in a file.
    // Unless bounded, the library waits for the disk as long as a write takes, so that
    // what the agent logs for a taken mail does not depend on the shared machine's disk.
    void writeConfig(quint16 port, bool bounded = false, const QByteArray& trapy = {})
    {
        QFile password(dir.filePath(QStringLiteral("heslo")));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write("tajne\n");
        password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile mail(dir.filePath(QStringLiteral("mail.ini")));
        QVERIFY(mail.open(QIODevice::WriteOnly));
        mail.write("[Smtp]\nUrl=smtp://127.0.0.1:" + QByteArray::number(port) +
                   "\nCaFile=" + server.certificate().toUtf8() +
                   "\nFrom=Ústředna <ustredna@example.cz>\nTimeout=5\nPasswordFile=" +
                   password.fileName().toUtf8() +
                   "\n[Addresses]\nL={recipient}@example.cz\nQ={recipient}@sms.example.cz\n"
                   "[Queue]\nDir=" +
                   dir.filePath(QStringLiteral("queue")).toUtf8() + "\nRetry=1\nRetryMax=2\n" +
                   (bounded ? "" : "AnswerWithin=0\n"));
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[Set]\nPort=" + dir.filePath(QStringLiteral("exchange")).toUtf8() +
            ":9600,N,8,1\n"
            "[Timer]\nInterval=20\nMSGInterval=300\nTrapInterval=300\nANInterval=200\n"
            "MaxTick=5\nMaxError=2\nMaxErrorTick=10\n"
            "[M602]\nCestaKeKonfiguraciMail602=" +
            mail.fileName().toUtf8() + "\nUzivatel=agent\nDebug=2\n" +
            "[Trapy]\nAdresaPrijemce=dispecink@example.cz\nTypAdresyPrijemce=V\n"
            "Subject=Ústředna\nZpravaComOn=Spojení obnoveno\nZpravaComOff=Spojení ztraceno\n" +
            trapy);
    }

    void startAgent()
    {
        agent.lines.clear();
        agent.start({QStringLiteral("--config"), dir.filePath(QStringLiteral("Agent.ini")),
                     QStringLiteral("--listen-port"),
                     QString::number(TestMailServer::unusedPort())});
    }

    QStringList queued() const
    {
        return QDir(dir.filePath(QStringLiteral("queue/mail-outgoing")))
            .entryList({QStringLiteral("*.mail")}, QDir::Files);
    }

    // The received messages by subject.
    QMap<QString, QJsonObject> bySubject() const
    {
        QMap<QString, QJsonObject> out;
        for (const QJsonObject& m : server.received())
            out.insert(
                m.value("subject").toString() + QLatin1Char('|') + m.value("body").toString(), m);
        return out;
    }
};

} // namespace

class TstAgentMail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trapsAndStatusMessagesArriveOnce()
    {
        MailSite site;
        QVERIFY(site.server.makeCertificate());
        QVERIFY(site.server.start(MailSite::agentLogin()));
        site.startExchange(QStringLiteral("exchange-mail.ini"));
        site.writeConfig(site.server.port());
        site.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.has(QStringLiteral("-OK- Inicializace Mail602")), Slow);

        // The three TRAPs, each to the address of its type, texts converted exactly.
        QTRY_COMPARE_WITH_TIMEOUT(site.server.received().size(), 3, Slow);
        struct Expected
        {
            const char* rcpt;
            const char* subject;
            const char* body;
        };
        const Expected traps[] = {
            {"201@example.cz", "Porucha ústředny", "Linka 21: žluťoučký kůň úpěl ďábelské ódy\r\n"},
            {"777123456@sms.example.cz", "Výpadek", "Napájení ústředny přerušeno\r\n"},
            {"jan@example.cz", "Hlášení", "Přepětí na lince 310\r\n"}};
        const auto got = site.bySubject();
        for (const Expected& e : traps) {
            const QString key =
                QString::fromUtf8(e.subject) + QLatin1Char('|') + QString::fromUtf8(e.body);
            QVERIFY2(got.contains(key),
                     qPrintable(key + "\n" + QStringList(got.keys()).join('\n')));
            const QJsonObject m = got.value(key);
            QCOMPARE(m.value("rcpt_tos").toArray(), QJsonArray({QString::fromUtf8(e.rcpt)}));
            QCOMPARE(m.value("from").toString(), QStringLiteral("Ústředna <ustredna@example.cz>"));
            QCOMPARE(TestMailServer::header(m, QStringLiteral("X-Sarvik-Message")),
                     QStringLiteral("trap"));
            QVERIFY(m.value("tls").toBool() && m.value("authenticated").toBool());
        }
        QTRY_VERIFY_WITH_TIMEOUT(site.exchange.has(QStringLiteral("TRAP 2 cleared")), Slow);

        // The outage and the restoration, to the recipient of [Trapy].
        site.exchange.write("silent on");
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.has(QStringLiteral("!Err Ústředna není dostupná")),
                                 Slow);
        site.exchange.write("silent off");
        QTRY_VERIFY_WITH_TIMEOUT(
            site.agent.has(QStringLiteral("-OK- Obnova komunikace s ústřednou")), Slow);
        QTRY_COMPARE_WITH_TIMEOUT(site.server.received().size(), 5, Slow);
        const auto all = site.bySubject();
        for (const char* text : {"Spojení ztraceno\r\n", "Spojení obnoveno\r\n"}) {
            const QJsonObject m = all.value(QStringLiteral("Ústředna|") + QString::fromUtf8(text));
            QCOMPARE(m.value("rcpt_tos").toArray(),
                     QJsonArray({QStringLiteral("dispecink@example.cz")}));
            QCOMPARE(TestMailServer::header(m, QStringLiteral("X-Sarvik-Message")),
                     QStringLiteral("status"));
        }
        QVERIFY(site.agent.has(QStringLiteral("Mail dispecink@example.cz > Spojení ztraceno")));
        QTRY_COMPARE_WITH_TIMEOUT(site.queued(), QStringList(), Slow);
        QCOMPARE(site.agent.terminate(), 0);
        // Nothing twice.
        QCOMPARE(site.server.received().size(), 5);
    }

    void serverDownWhenTheTrapComesAndAgentRestarted()
    {
        MailSite site;
        QVERIFY(site.server.makeCertificate());
        const quint16 port = TestMailServer::unusedPort();
        site.startExchange(QStringLiteral("exchange.ini"));
        site.writeConfig(port);
        site.startAgent();
        // The TRAP is taken and cleared while no server listens; its mail waits on disk.
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.has(QStringLiteral(">602 Mail: Porucha to 201")), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(site.exchange.has(QStringLiteral("TRAP 0 cleared")), Slow);
        QCOMPARE(site.queued().size(), 1);
        QCOMPARE(site.agent.terminate(), 0);
        QCOMPARE(site.queued().size(), 1);

        site.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.has(QStringLiteral("-OK- Inicializace Mail602")), Slow);
        QVERIFY(site.server.start(MailSite::agentLogin(port)));
        QTRY_COMPARE_WITH_TIMEOUT(site.server.received().size(), 1, Slow);
        QTRY_COMPARE_WITH_TIMEOUT(site.queued(), QStringList(), Slow);
        const QJsonObject m = site.server.received().first();
        QCOMPARE(m.value("rcpt_tos").toArray(), QJsonArray({QStringLiteral("201@example.cz")}));
        QCOMPARE(m.value("subject").toString(), QStringLiteral("Porucha"));
        QCOMPARE(m.value("body").toString(), QStringLiteral("Linka 21 mimo provoz\r\n"));
        QCOMPARE(site.agent.terminate(), 0);
        QCOMPARE(site.server.received().size(), 1);
    }

    // The disk does not take the TRAP's mail before the library must answer: the agent
    // keeps the TRAP in its spool and offers it again at the next TRAP poll; the library
    // writes the mail all the same, takes the offer as that mail, and it arrives once.
    void lateQueueWriteArrivesOnce()
    {
        MailSite site;
        QVERIFY(site.server.makeCertificate());
        QVERIFY(site.server.start(MailSite::agentLogin()));
        site.startExchange(QStringLiteral("exchange.ini"));
        site.writeConfig(site.server.port(), true, "SpoolDir=spool\n");
        // While this file exists the library's queue writer does not write.
        QFile hold(site.dir.filePath(QStringLiteral("hold")));
        QVERIFY(hold.open(QIODevice::WriteOnly));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AGENTVX_HOLD_QUEUE_WRITES"), hold.fileName());
        site.agent.process.setProcessEnvironment(env);
        // The library's lines (standard error) among the agent's.
        site.agent.process.setProcessChannelMode(QProcess::MergedChannels);
        site.startAgent();

        QTRY_VERIFY_WITH_TIMEOUT(
            site.agent.has(QStringLiteral("TRAP uložen k pozdějšímu odeslání")), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(site.exchange.has(QStringLiteral("TRAP 0 cleared")), Slow);
        // Offered again at the next polls while the write is held: not taken, and not
        // written a second time.
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.matching(QStringLiteral("not yet queued")).size() >= 3,
                                 Slow);
        QCOMPARE(site.queued(), QStringList());
        QVERIFY(!site.agent.has(QStringLiteral("Mail ze složky")));

        QVERIFY(hold.remove());
        QTRY_VERIFY_WITH_TIMEOUT(site.agent.has(QStringLiteral("Mail ze složky: Porucha to 201")),
                                 Slow);
        QTRY_COMPARE_WITH_TIMEOUT(site.server.received().size(), 1, Slow);
        // A TRAP after it is mailed after it: by then a second copy would have arrived.
        site.exchange.write("trap 1 V jan@example.cz|Znacka|Konec");
        QTRY_COMPARE_WITH_TIMEOUT(site.server.received().size(), 2, Slow);
        const QList<QJsonObject> got = site.server.received();
        QCOMPARE(got[0].value("subject").toString(), QStringLiteral("Porucha"));
        QCOMPARE(got[0].value("rcpt_tos").toArray(),
                 QJsonArray({QStringLiteral("201@example.cz")}));
        QCOMPARE(got[1].value("subject").toString(), QStringLiteral("Znacka"));
        QTRY_COMPARE_WITH_TIMEOUT(site.queued(), QStringList(), Slow);
        QCOMPARE(site.agent.terminate(), 0);
        QCOMPARE(site.server.received().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstAgentMail)
#include "tst_agentmail.moc"
