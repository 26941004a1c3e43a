#include "common/agentprocess.h"
#include "common/testfiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// sarvik-query against the service program and the exchange simulator: what it prints for
// each kind of request, and how it ends when the agent is busy, silent, gone or refusing.
namespace {
constexpr int Slow = 20000;

struct Query
{
    int exitCode = -1;
    QStringList lines;
    QString err;
};

Query query(const QStringList& arguments)
{
    QProcess p;
    p.start(qEnvironmentVariable("SARVIK_BIN_DIR") + QStringLiteral("/sarvik-query"), arguments);
    Query q;
    if (!p.waitForFinished(Slow) || p.exitStatus() != QProcess::NormalExit)
        return q;
    q.exitCode = p.exitCode();
    q.lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    q.err = QString::fromUtf8(p.readAllStandardError());
    return q;
}

// The simulator on a pseudo-terminal and the service program on it, with the agent's own
// polling off, so that the link is the queries' alone once the numbers are loaded, and a
// long wait for a reply (5 s), so that a delayed reply holds the link for as long as it takes.
struct Setup
{
    QTemporaryDir dir;
    ToolProcess exchange{QStringLiteral("exchange-sim")};
    ToolProcess agent{QStringLiteral("sarvik-agentd")};
    quint16 port = freeLocalPort();
    QString device = dir.filePath(QStringLiteral("exchange"));

    void start(const QByteArray& extraSet = {})
    {
        exchange.start(
            {testDataDir() + QStringLiteral("/exchange.ini"), QStringLiteral("--link"), device});
        QTRY_VERIFY_WITH_TIMEOUT(exchange.has(QStringLiteral("PORT ")), Slow);
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + device.toLocal8Bit() + ":9600,N,8,1\n" + extraSet +
                  "[Timer]\nMSGInterval=0\nTrapInterval=0\nANInterval=0\nMaxTick=50\n");
        ini.close();
        agent.start({QStringLiteral("--config"), ini.fileName(), QStringLiteral("--listen-port"),
                     QString::number(port), QStringLiteral("--mail-library"),
                     dir.filePath(QStringLiteral("none.so"))});
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("<COM Načtena čísla vnitřních linek")),
                                 Slow);
    }

    QStringList atAgent(QStringList arguments) const
    {
        return QStringList{QStringLiteral("--port"), QString::number(port)} + arguments;
    }
};
} // namespace

class TstQuery : public QObject
{
    Q_OBJECT
    Setup* m_setup = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        m_setup = new Setup;
        m_setup->start();
    }
    void cleanupTestCase() { delete m_setup; }

    // What the technician types, and the exact lines printed: the request and the reply
    // in the decoder's texts, as the agent's log shows them, with their bytes.
    void printsRequestAndReply_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("exitCode");
        const QStringList authB{QStringLiteral("> Čtení Oprávnění B[0]  [00 05 00]"),
                                QStringLiteral("< Oprávnění B[0]  [00 05 00 05 00 ee 23]")};
        QTest::newRow("object by number") << QStringList{"read", "5", "0"} << authB << 0;
        QTest::newRow("name without diacritics, index left out")
            << QStringList{"read", "opravneni-b"} << authB << 0;
        QTest::newRow("Czech operation name, hexadecimal index")
            << QStringList{"Čtení", "Oprávnění B", "0x00"} << authB << 0;
        QTest::newRow("raw payload") << QStringList{"--raw", "00:05:00"} << authB << 0;
        QTest::newRow("line status") << QStringList{"read", "STAV LINEK"}
                                     << QStringList{"> Čtení Stav linek[0]  [00 16 00]",
                                                    "< Stav linek[0]  [00 16 00 00 01 00]"}
                                     << 0;
        QTest::newRow("operation without object")
            << QStringList{"info"} << QStringList{"> Info  [02]", "< Info  [00]"} << 0;
        QTest::newRow("the exchange's error: exit 1")
            << QStringList{"write", "SMS", "9", "1"}
            << QStringList{"> Zápis SMS[9]  [01 01 09 01]", "< SMS[9]Error 3:  [03 01 09]"} << 1;
        QTest::newRow("unknown operation and object code")
            << QStringList{"--raw", "071e02"}
            << QStringList{"> Cmd: 7 Str:30[2]  [07 1e 02]", "< Str:30[2]Error 1:  [01 1e 02]"}
            << 1;
        QTest::newRow("json")
            << QStringList{"--json", "read", "14"}
            << QStringList{QStringLiteral(
                   R"({"exit":0,"reply":{"hex":"00 0e 00 02 0a 01 02 0a 02 03 01 0a","result":0,)"
                   R"("text":"Čísla linek[0]"},"request":{"hex":"00 0e 00","text":"Čtení Čísla )"
                   R"(linek[0]"},"status":"reply"})")}
            << 0;
        // Words that are no request never reach the agent.
        QTest::newRow("unknown object") << QStringList{"read", "nic"} << QStringList{} << 2;
        QTest::newRow("not a byte") << QStringList{"read", "5", "256"} << QStringList{} << 2;
        QTest::newRow("odd hexadecimal") << QStringList{"--raw", "00 5"} << QStringList{} << 2;
        QTest::newRow("no request") << QStringList{} << QStringList{} << 2;
    }
    void printsRequestAndReply()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QFETCH(int, exitCode);
        const Query q = query(m_setup->atAgent(arguments));
        QCOMPARE(q.lines, lines);
        QCOMPARE(q.exitCode, exitCode);
        QCOMPARE(q.err.isEmpty(), exitCode < 2); // an error reply is a reply: nothing to explain
    }

    // --watch asks again after each pause; each round is stamped with the time of day.
    void watchRepeats()
    {
        const Query q = query(m_setup->atAgent({QStringLiteral("--watch"), QStringLiteral("0.2"),
                                                QStringLiteral("--count"), QStringLiteral("3"),
                                                QStringLiteral("info")}));
        QCOMPARE(q.exitCode, 0);
        QCOMPARE(q.lines.size(), 9);
        for (int round = 0; round < 3; ++round) {
            QVERIFY(QRegularExpression(QStringLiteral("^-- \\d\\d:\\d\\d:\\d\\d$"))
                        .match(q.lines.at(round * 3))
                        .hasMatch());
            QCOMPARE(q.lines.at(round * 3 + 2), QStringLiteral("< Info  [00]"));
        }
    }

    // Busy reply while another client's request holds the link, then no reply at all from
    // a silent exchange: each with its own message and exit code.
    void busyAndTimeout()
    {
        m_setup->exchange.write("delay 3000");
        QTRY_VERIFY_WITH_TIMEOUT(m_setup->exchange.has(QStringLiteral("delay 3000 ms")), Slow);
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, m_setup->port);
        QVERIFY(other.waitForConnected(Slow));
        other.write(QByteArray("\x01\x03\x00\x01", 4)); // a write: never from the cache
        QVERIFY(other.waitForBytesWritten(Slow));
        QTRY_VERIFY_WITH_TIMEOUT(m_setup->agent.has(QStringLiteral("Zápis Trasa[0]")), Slow);

        Query q = query(m_setup->atAgent({QStringLiteral("read"), QStringLiteral("6")}));
        QCOMPARE(q.exitCode, 3);
        QCOMPARE(q.lines, (QStringList{QStringLiteral("> Čtení Oprávnění C[0]  [00 06 00]"),
                                       QStringLiteral("< busy  [ff 06]")}));
        QVERIFY2(q.err.contains(QStringLiteral("busy")), qPrintable(q.err));
        QVERIFY(other.waitForReadyRead(Slow)); // the other client still gets its reply
        m_setup->exchange.write("delay 0");

        m_setup->exchange.write("silent on");
        QTRY_VERIFY_WITH_TIMEOUT(m_setup->exchange.has(QStringLiteral("silent on")), Slow);
        q = query(m_setup->atAgent({QStringLiteral("--timeout"), QStringLiteral("0.5"),
                                    QStringLiteral("read"), QStringLiteral("7")}));
        QCOMPARE(q.exitCode, 4);
        QCOMPARE(q.lines, QStringList{QStringLiteral("> Čtení Oprávnění D[0]  [00 07 00]")});
        QCOMPARE(q.err, QStringLiteral("sarvik-query: no reply from 127.0.0.1:%1 within 0.5 s\n")
                            .arg(m_setup->port));
        m_setup->exchange.write("silent off");
        QTRY_VERIFY_WITH_TIMEOUT(m_setup->exchange.has(QStringLiteral("silent off")), Slow);
    }

    // Nobody listens on the port: the connection is refused.
    void deadHost()
    {
        const quint16 port = freeLocalPort();
        const Query q =
            query({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                   QString::number(port), QStringLiteral("--json"), QStringLiteral("info")});
        QCOMPARE(q.exitCode, 5);
        QCOMPARE(q.lines.size(), 1);
        QVERIFY2(q.lines.first().contains(QStringLiteral(R"("status":"cannot-connect")")),
                 qPrintable(q.lines.first()));
        QVERIFY2(q.err.contains(
                     QStringLiteral("cannot reach 127.0.0.1:%1: Connection refused").arg(port)),
                 qPrintable(q.err));
    }

    // An agent that does not take this address closes the connection: exit 6.
    void refusedByTheAgent()
    {
        Setup strict;
        strict.start("AllowFrom=192.0.2.1\n");
        const Query q = query(strict.atAgent({QStringLiteral("info")}));
        QCOMPARE(q.exitCode, 6);
        QVERIFY2(q.err.contains(QStringLiteral("closed the connection without a reply")),
                 qPrintable(q.err));
    }

    // With the agent stopped, the same request goes straight to the serial line with the
    // agent's framing; a device that is not there cannot be reached.
    void straightToTheDevice()
    {
        QCOMPARE(m_setup->agent.terminate(), 0);
        Query q = query({QStringLiteral("--device"), m_setup->device, QStringLiteral("read"),
                         QStringLiteral("Stav linek")});
        QCOMPARE(q.exitCode, 0);
        QCOMPARE(q.lines, (QStringList{QStringLiteral("> Čtení Stav linek[0]  [00 16 00]"),
                                       QStringLiteral("< Stav linek[0]  [00 16 00 00 01 00]")}));
        q = query({QStringLiteral("--device"), m_setup->dir.filePath(QStringLiteral("none")),
                   QStringLiteral("info")});
        QCOMPARE(q.exitCode, 5);
        QVERIFY2(q.err.contains(QStringLiteral("nelze otevřít")), qPrintable(q.err));
    }
};

QTEST_GUILESS_MAIN(TstQuery)
#include "tst_query.moc"
