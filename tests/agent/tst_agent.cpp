#include "agent/agent.h"
#include "common/agentonini.h"
#include "common/pty.h"
#include "common/testfiles.h"
#include "link/framecodec.h"
#include "link/packetsender.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using sarvik::test::Pty;

namespace {
constexpr int Slow = 15000;

// The engine in this process, on a pseudo-terminal, with no mail library.
struct Engine : sarvik::test::AgentOnIni
{
    Pty pty;
    QByteArray wire; // what the agent wrote to the exchange

    explicit Engine(const QByteArray& extraSet = {}, const QByteArray& interval = "20")
    {
        writeIni("[Set]\nPort=" + pty.slavePath().toLocal8Bit() + ":9600,N,8,1\n" + extraSet +
                 "[Timer]\nInterval=" + interval +
                 "\nTrapInterval=100\nANInterval=100\nMSGInterval=100\n");
        createAgent();
    }
    ~Engine() { agent.reset(); }

    // Collects what the agent wrote so far, without blocking.
    const QByteArray& drain()
    {
        wire += pty.readMaster(-1, 0);
        return wire;
    }
};
} // namespace

class TstAgent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startUpOrderAndPollingAfterNumbers()
    {
        Engine e;
        QVERIFY(e.pty.isValid());
        e.agent->start();
        QCOMPARE(e.lines.mid(0, 4),
                 (QStringList{"---- Start Sarvik Agent ----", "-OK- Otevření socketu TCP/IP",
                              "-OK- Otevření sériového portu " + e.pty.slavePath() + ":9600,N,8,1",
                              "!Err Chyba při inicializaci Mail602"}));
        QVERIFY(e.agent->schedule().mainTick().isActive());
        QVERIFY(!e.agent->schedule().mailboxPoll().isActive());
        QVERIFY(!e.agent->schedule().trapPoll().isActive());
        QVERIFY(!e.agent->schedule().lineStatusPoll().isActive());

        // The first tick asks for the numbers with sequence 1.
        const QByteArray query = encodeFrame(1, QByteArray("\x00\x0e\x00", 3));
        QTRY_COMPARE_WITH_TIMEOUT(e.drain(), query, Slow);

        // The reply, followed in the same write by a stray frame, reaches the dispatcher.
        QVERIFY(e.pty.writeMaster(encodeFrame(1, QByteArray("\x00\x0e\x00\x02\x0a\x00", 6)) +
                                  encodeFrame(99, QByteArray("\x00\x16\x00", 3))));
        QTRY_VERIFY_WITH_TIMEOUT(e.lines.contains("<COM Načtena čísla vnitřních linek"), Slow);
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        QVERIFY(e.agent->schedule().lineStatusPoll().isActive());
        QVERIFY(!e.agent->schedule()
                     .mailboxPoll()
                     .isActive()); // mailboxes are polled only with a mail library
        QCOMPARE(e.agent->link().state(), LinkState::Idle);

        e.agent->stopMainTick();
        QVERIFY(!e.agent->schedule().mainTick().isActive());
    }

    // The socket's keys come from the file before the socket opens: bound to 127.0.0.1,
    // invalid entries named right away, the valid ones and the most clients in force.
    void listeningSocketTakesItsKeys()
    {
        Engine e("ListenAddress=127.0.0.1\nAllowFrom=bogus 127.0.0.0/8\nMaxClients=1\n");
        e.agent->start();
        QCOMPARE(e.lines.mid(0, 3), (QStringList{"---- Start Sarvik Agent ----",
                                                 "!Err Neplatná položka AllowFrom: bogus",
                                                 "-OK- Otevření socketu TCP/IP"}));
        const ServerSocket& server = e.agent->serverSocket();
        QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));

        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.clients().clientCount(), 1, Slow);
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(
            e.lines.contains("!Err Odmítnuto spojení z 127.0.0.1 (dosažen MaxClients 1)"), Slow);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, Slow);
        QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
    }

    void zeroIntervalNeverTicks()
    {
        Engine e({}, "0");
        e.agent->start();
        QVERIFY(
            !e.agent->schedule().mainTick().isActive()); // a zero-period QTimer would fire nonstop
        QTest::qWait(200);
        QVERIFY(e.drain().isEmpty());
    }

    void shutdownResetsCountersOnTheExchange()
    {
        Engine e("[Log]\nCom_LocOut=1\n");
        e.agent->start();
        QTRY_VERIFY_WITH_TIMEOUT(!e.drain().isEmpty(), Slow);
        QVERIFY(e.pty.writeMaster(encodeFrame(1, QByteArray("\x00\x0e\x00\x02\x0a\x00", 6))));
        QTRY_VERIFY_WITH_TIMEOUT(e.lines.contains("<COM Načtena čísla vnitřních linek"), Slow);
        e.agent->stopMainTick();
        e.wire.clear();
        e.drain();
        e.wire.clear();

        const uint8_t seq = e.agent->sender().PacketCounter();
        e.agent->shutdown();
        // The reset packet, then the end line as the log's last.
        QCOMPARE(e.lines.mid(e.lines.size() - 2),
                 (QStringList{">COM Nulování obsahu schránek", "---- Konec Sarvik Agent ----"}));
        QCOMPARE(e.pty.readMaster(-1, 500),
                 encodeFrame(seq, QByteArray("\x01\x11\x00\x00\x00\x00\x00", 7)));
    }

    // A configuration file made from its template: made when missing (and said so right
    // after the start line), reported with its reason when the template is missing or the
    // folder cannot be made, never touched when it exists.
    void configurationFileFromItsTemplate_data()
    {
        QTest::addColumn<QString>("setUp");
        // The lines after the start line: %1 the file, %2 the template, %3 the file's folder.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("made");
        QTest::newRow("made") << "template"
                              << QStringList{"-OK- Vytvořen soubor nastavení %1 podle vzoru %2"}
                              << true;
        QTest::newRow("no template")
            << ""
            << QStringList{"!Err Nelze vytvořit soubor nastavení %1 podle vzoru %2",
                           "!Err Důvod: vzor %2 neexistuje"}
            << false;
        QTest::newRow("folder blocked by a file")
            << "template, blocked"
            << QStringList{"!Err Nelze vytvořit soubor nastavení %1 podle vzoru %2",
                           "!Err Důvod: složku %3 nelze vytvořit"}
            << false;
        QTest::newRow("file exists") << "template, file" << QStringList{} << false;
    }
    void configurationFileFromItsTemplate()
    {
        QFETCH(QString, setUp);
        QFETCH(QStringList, expected);
        QFETCH(bool, made);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("user/sarvik"));
        const QString path = folder + QStringLiteral("/Agent.ini");
        const QString example = dir.filePath(QStringLiteral("example.ini"));
        const QByteArray exampleBytes =
            "[Set]\nPort=" + QFile::encodeName(dir.filePath(QStringLiteral("none"))) +
            ":9600,N,8,1\n";
        if (setUp.contains(QLatin1String("template")))
            QVERIFY(writeFile(example, exampleBytes));
        if (setUp.contains(QLatin1String("blocked")))
            QVERIFY(writeFile(dir.filePath(QStringLiteral("user")), "not a folder"));
        if (setUp.contains(QLatin1String("file"))) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFile(path, "; mine\n"));
        }

        AgentOptions options;
        options.configPath = path;
        options.configTemplate = example;
        options.listenPort = 0;
        options.mailLibrary = dir.filePath(QStringLiteral("none.so"));
        QStringList lines;
        QStringList warnings;
        Agent agent(options); // after the lists, which its shutdown still writes to
        connect(&agent.log(), &EventLog::lineWritten,
                [&](const QString& l) { lines << l.mid(10); });
        agent.setWarningSink([&](const QString&, const QString& text) { warnings << text; });
        agent.start();

        for (QString& line : expected)
            line.replace(QLatin1String("%1"), path)
                .replace(QLatin1String("%2"), example)
                .replace(QLatin1String("%3"), folder);
        QCOMPARE(lines.mid(1, expected.size()), expected);
        QCOMPARE(lines.filter(QStringLiteral("soubor nastavení")).size(),
                 expected.isEmpty() ? 0 : 1);
        QFile file(path);
        if (made) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), exampleBytes);
            QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QVERIFY(warnings.isEmpty());
            QCOMPARE(agent.portText(),
                     dir.filePath(QStringLiteral("none")) + QStringLiteral(":9600,N,8,1"));
        } else if (setUp.contains(QLatin1String("file"))) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("; mine\n"));
        } else {
            QVERIFY(!file.exists());
            QCOMPARE(warnings, QStringList{QStringLiteral("Neexistuje soubor ") + path +
                                           QStringLiteral("\nProjděte položky v menu Nastavení")});
        }
    }

    void lostDeviceIsLoggedOnceAndTheAgentRunsOn()
    {
        Engine e;
        e.agent->start();
        QTRY_VERIFY_WITH_TIMEOUT(!e.drain().isEmpty(), Slow);
        e.pty.closeMaster();
        e.pty.closeSlave();
        QTRY_VERIFY_WITH_TIMEOUT(!e.agent->port().isOpen(), Slow);
        QTest::qWait(300); // ticks go on with the port closed: no further line
        // One line, wholly Czech, with the cause the device gave.
        QCOMPARE(e.lines.filter(QStringLiteral("!Err Ztráta sériového portu")),
                 QStringList{QStringLiteral("!Err Ztráta sériového portu ") + e.pty.slavePath() +
                             QStringLiteral(":9600,N,8,1: linka zavěšena (chyba 5: chyba "
                                            "vstupu/výstupu)")});
        QVERIFY(e.agent->schedule().mainTick().isActive());
        e.agent->shutdown();
    }
};

QTEST_GUILESS_MAIN(TstAgent)
#include "tst_agent.moc"
