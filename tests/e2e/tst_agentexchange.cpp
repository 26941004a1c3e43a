#include "common/agentprocess.h"
#include "common/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Slow = 20000; // generous: the machines are shared

// The agent, the exchange simulator on a pseudo-terminal and our mail library on a
// mail store in a temporary folder, with short timers.
struct Demo
{
    QTemporaryDir dir;
    ToolProcess exchange{QStringLiteral("exchange-sim")};
    ToolProcess agent{QStringLiteral("sarvik-agent")};
    QString store = dir.filePath(QStringLiteral("store"));
    quint16 port = 0;

    void startExchange()
    {
        exchange.start({testDataDir() + QStringLiteral("/exchange.ini"), QStringLiteral("--link"),
                        dir.filePath(QStringLiteral("exchange"))});
        QTRY_VERIFY_WITH_TIMEOUT(exchange.has(QStringLiteral("PORT ")), Slow);
        for (const char* box : {"201", "202", "310"})
            for (const char* sub : {"new", "cur", "tmp"})
                QVERIFY(QDir().mkpath(store + QLatin1Char('/') + box + QLatin1Char('/') + sub));
    }

    void writeIni(const QByteArray& extra = {}, const QByteArray& set = "MaxCache=110\n",
                  const QByteArray& timers = "Interval=20\nMSGInterval=300\nTrapInterval=300\n"
                                             "ANInterval=200\n")
    {
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + dir.filePath(QStringLiteral("exchange")).toLocal8Bit() +
                  ":9600,N,8,1\n" + set +
                  "[Log]\nCom_In=1\nCom_PureIn=1\nTCP/IP_In=1\nTCP/IP_Out=1\n"
                  "[Timer]\n" +
                  timers +
                  "MaxTick=5\nMaxError=2\nMaxErrorTick=10\n"
                  "[M602]\nCestaKeKonfiguraciMail602=" +
                  store.toLocal8Bit() +
                  "\n[Trapy]\nAdresaPrijemce=201\nTypAdresyPrijemce=L\nSubject=Ustredna\n"
                  "ZpravaComOn=Spojeni obnoveno\nZpravaComOff=Spojeni ztraceno\n" +
                  extra);
    }

    void startAgent(quint16 listenPort = 0)
    {
        port = listenPort ? listenPort : freeLocalPort();
        agent.start({QStringLiteral("--headless"), QStringLiteral("--config"),
                     dir.filePath(QStringLiteral("Agent.ini")), QStringLiteral("--listen-port"),
                     QString::number(port)});
    }

    // The exchange has answered the numbers query: the polls have started.
    bool numbersLoaded() const
    {
        return agent.has(QStringLiteral("Načtena čísla vnitřních linek"));
    }

    // Files of a mailbox folder holding text.
    QStringList filesWith(const QString& folder, const QByteArray& text) const
    {
        QStringList found;
        const QDir d(store + QLatin1Char('/') + folder);
        for (const QString& name : d.entryList(QDir::Files))
            if (fileBytes(d.filePath(name)).contains(text))
                found << name;
        return found;
    }
};

bool endsWithLine(const QStringList& lines, const char* text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& l) { return l.endsWith(QLatin1String(text)); });
}

// Sends a request and returns the reply, asking again while the link is busy.
QByteArray ask(QTcpSocket& client, const QByteArray& request)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        client.write(request);
        if (!client.waitForReadyRead(Slow))
            return {};
        QByteArray reply = client.readAll();
        if (!(reply.size() == 2 && uint8_t(reply[0]) == 255))
            return reply;
        QTest::qWait(20); // busy: the agent's own polls hold the link
    }
    return {};
}
} // namespace

class TstAgentExchange : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pollsForwardsTrapsWritesCountersAndResetsThem()
    {
        Demo demo;
        demo.startExchange();
        demo.writeIni();
        demo.startAgent();

        // The numbers first, with sequence 1; the polls only after them.
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral("<COM Načtena čísla vnitřních linek")), Slow);
        QVERIFY(demo.exchange.lines.filter(QStringLiteral("<- seq"))
                    .first()
                    .contains(QStringLiteral("<- seq 1 read 14[0]")));
        QVERIFY(demo.agent.has(QStringLiteral("-OK- Inicializace Mail602")));
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("read 22[0]")), Slow);

        // The waiting TRAP is mailed to mailbox 201 and cleared on the exchange.
        QTRY_VERIFY_WITH_TIMEOUT(demo.agent.has(QStringLiteral(">602 Mail: Porucha to 201")), Slow);
        QVERIFY(demo.agent.has(QStringLiteral("<COM TRAP: ")));
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("TRAP 0 cleared")), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            !demo.filesWith(QStringLiteral("201/new"), "Linka 21 mimo provoz").isEmpty(), Slow);

        // The counters follow the mailboxes: the TRAP mail in 201, then a file in 310.
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("counters 201: 1 0 0 0")), Slow);
        const QString message = demo.store + QStringLiteral("/310/new/m1");
        {
            QFile f(message);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("X-Kind: M\n\nhello\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("counters 310: 1 0 0 0")), Slow);
        const qsizetype before = demo.exchange.lines.size();
        QVERIFY(QFile::remove(message));
        QTRY_VERIFY_WITH_TIMEOUT(
            endsWithLine(demo.exchange.lines.mid(before), "counters 310: 0 0 0 0"), Slow);

        // Shutdown resets every counter on the exchange.
        const qsizetype atStop = demo.exchange.lines.size();
        QCOMPARE(demo.agent.terminate(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            endsWithLine(demo.exchange.lines.mid(atStop), "counters 201: 0 0 0 0"), Slow);
    }

    void silentExchangeIsAnnouncedOnceAndRestored()
    {
        Demo demo;
        demo.startExchange();
        demo.writeIni();
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(demo.numbersLoaded(), Slow);

        demo.exchange.write("silent on");
        QTRY_VERIFY_WITH_TIMEOUT(demo.agent.has(QStringLiteral("!Err Ústředna není dostupná")),
                                 Slow);
        // Let several more pauses pass without an answer: none is announced again.
        const qsizetype mark = demo.exchange.lines.size();
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.exchange.lines.mid(mark).filter(QStringLiteral("silent: no answer")).size() >= 8,
            Slow);
        demo.exchange.write("silent off");
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral("-OK- Obnova komunikace s ústřednou")), Slow);
        QCOMPARE(demo.agent.matching(QStringLiteral("Ústředna není dostupná")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.matching(QStringLiteral("Načtena čísla vnitřních linek")).size() >= 2, Slow);

        // The two status messages went to mailbox 201.
        QTRY_VERIFY_WITH_TIMEOUT(
            !demo.filesWith(QStringLiteral("201/new"), "Spojeni ztraceno").isEmpty(), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            !demo.filesWith(QStringLiteral("201/new"), "Spojeni obnoveno").isEmpty(), Slow);
        QVERIFY(demo.agent.has(QStringLiteral("Mail 201 > Spojeni ztraceno")));
        QCOMPARE(demo.agent.terminate(), 0);
    }

    // A client that asks without a pause, the cache off, must not keep the agent from its
    // own polls: each due poll goes out as soon as the link is free, and the client gets
    // the link back after the poll's reply. Before, the tick found the link idle only
    // when no request had come in between two ticks, and no TRAP query went out at all.
    void busyClientLeavesThePollsTheirPeriod_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("every 2 ms") << 2;
        QTest::newRow("every 20 ms") << 20;
    }
    void busyClientLeavesThePollsTheirPeriod()
    {
        QFETCH(int, pauseMs);
        Demo demo;
        demo.startExchange();
        demo.writeIni({}, "MaxCache=0\n",
                      "Interval=100\nMSGInterval=11000\nTrapInterval=500\nANInterval=0\n");
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(demo.numbersLoaded(), Slow);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, demo.port);
        QVERIFY(client.waitForConnected(Slow));

        const qsizetype mark = demo.exchange.lines.size();
        QElapsedTimer load;
        load.start();
        int replies = 0;
        while (load.elapsed() < 3000) {
            client.write(QByteArray("\x00\x05\x00", 3));
            QVERIFY(client.waitForReadyRead(Slow));
            client.readAll();
            ++replies;
            QTest::qWait(pauseMs);
        }
        const qint64 seconds = load.elapsed() / 1000;
        QTest::qWait(100); // the simulator's trace of the last requests
        const QStringList during = demo.exchange.lines.mid(mark);
        const qsizetype trapQueries = during.filter(QStringLiteral("read 1[")).size();
        const qsizetype forwarded = during.filter(QStringLiteral("read 5[0]")).size();
        qInfo("%d replies, %lld requests forwarded, %lld TRAP queries in %lld s", replies,
              qlonglong(forwarded), qlonglong(trapQueries), qlonglong(seconds));
        QVERIFY(forwarded > 0);
        // One query every 500 ms; a poll may slip by a tick, never by the client's load.
        QVERIFY2(trapQueries >= 2 * seconds - 1, qPrintable(QString::number(trapQueries)));
        QCOMPARE(demo.agent.terminate(), 0);
    }

    // A poll posted while the link is idle goes out at once, not at the next tick: while
    // it waits clients are turned away from a link nobody uses. With a tick of 1 s and a
    // TRAP period of 250 ms, the queries keep the period (12 in 3 s); when they waited for
    // the ticks, 6 went out.
    void pollOnAnIdleLinkGoesOutAtOnce()
    {
        Demo demo;
        demo.startExchange();
        demo.writeIni({}, "MaxCache=0\n",
                      "Interval=1000\nMSGInterval=0\nTrapInterval=250\nANInterval=0\n");
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(demo.numbersLoaded(), Slow);
        const qsizetype mark = demo.exchange.lines.size();
        QTest::qWait(3000);
        const qsizetype trapQueries =
            demo.exchange.lines.mid(mark).filter(QStringLiteral("read 1[")).size();
        qInfo("%lld TRAP queries in 3 s", qlonglong(trapQueries));
        // A loaded machine may lose a period or two, never half of them.
        QVERIFY2(trapQueries >= 9, qPrintable(QString::number(trapQueries)));
        QCOMPARE(demo.agent.terminate(), 0);
    }

    // With Stackable on, a request held while the link is busy goes out as soon as the
    // link is free again, though no other client asks anything: before, it waited for
    // another client's read and so for good. Each row frees the link one way:
    // - after the reply: no main tick (Interval=0), so no time-out is counted and nothing
    //   polls; only the arrival of the reply can send it;
    // - after a time-out: the exchange swallows the request and answers again after it;
    //   with no late reply the tick (200 ms, MaxTick=5) must give up after 1 s and send it;
    // - after a port reopen: the exchange goes with the request unanswered and comes back;
    //   the reopened port starts over with the numbers. Ticks of 1 s put the time-out at
    //   5 s, well after the reopen's wait of 1 s.
    void heldRequestGoesOutWhenTheLinkIsFree_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("set");
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QByteArray>("exchangeCommand");
        QTest::newRow("after the reply")
            << "reply" << QByteArray() << QByteArray("Interval=0\n") << QByteArray("delay 1000");
        QTest::newRow("after a time-out")
            << "timeOut" << QByteArray() << QByteArray("Interval=200\n") << QByteArray("silent on");
        QTest::newRow("after a port reopen")
            << "reopen" << QByteArray("ReopenInterval=1\n") << QByteArray("Interval=1000\n")
            << QByteArray("silent on");
    }
    void heldRequestGoesOutWhenTheLinkIsFree()
    {
        QFETCH(QString, end);
        QFETCH(QByteArray, set);
        QFETCH(QByteArray, interval);
        QFETCH(QByteArray, exchangeCommand);
        Demo demo;
        demo.startExchange();
        demo.writeIni({}, "MaxCache=0\nStackable=1\n" + set,
                      interval + "MSGInterval=0\nTrapInterval=0\nANInterval=0\n");
        demo.startAgent();
        if (end == u"reply") // no tick: the numbers are never asked for
            QTRY_VERIFY_WITH_TIMEOUT(
                demo.agent.has(QStringLiteral("-OK- Otevření sériového portu")), Slow);
        else
            QTRY_VERIFY_WITH_TIMEOUT(demo.numbersLoaded(), Slow);
        QTcpSocket a, b;
        a.connectToHost(QHostAddress::LocalHost, demo.port);
        b.connectToHost(QHostAddress::LocalHost, demo.port);
        QVERIFY(a.waitForConnected(Slow) && b.waitForConnected(Slow));

        demo.exchange.write(exchangeCommand);
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QString::fromLatin1(exchangeCommand)), Slow);
        a.write(QByteArray("\x00\x05\x00", 3));
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("read 5[0]")), Slow);
        if (end == u"timeOut") {
            demo.exchange.write("silent off");
            QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("silent off")), Slow);
        }
        b.write(QByteArray("\x00\x06\x00", 3));
        if (end == u"reopen") {
            // The exchange goes with a's request unanswered, and comes back on the same path.
            QVERIFY(b.waitForBytesWritten(Slow));
            demo.exchange.write("quit");
            QVERIFY(demo.exchange.process.waitForFinished(Slow));
            QTRY_VERIFY_WITH_TIMEOUT(demo.agent.has(QStringLiteral("Ztráta sériového portu")),
                                     Slow);
            demo.exchange.lines.clear();
            demo.startExchange();
        }
        // b sends nothing more: its held request must still be answered, not refused.
        QVERIFY(b.waitForReadyRead(Slow));
        QByteArray got = b.readAll();
        QTRY_VERIFY_WITH_TIMEOUT((got += b.readAll()).size() >= 3, Slow);
        QCOMPARE(got.left(3), QByteArray("\x00\x06\x00", 3));
        if (end == u"reply") {
            QVERIFY(a.waitForReadyRead(Slow));
            QCOMPARE(a.readAll().left(3), QByteArray("\x00\x05\x00", 3));
        }
        if (end == u"reopen")
            QTRY_VERIFY_WITH_TIMEOUT(
                demo.agent.matching(QStringLiteral("Načtena čísla vnitřních linek")).size() >= 2,
                Slow);
        QCOMPARE(demo.agent.terminate(), 0);
    }

    void clientsReadAndWriteThroughTheGateway()
    {
        Demo demo;
        demo.startExchange();
        demo.writeIni();
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(demo.agent.has(QStringLiteral("-OK- Otevření socketu TCP/IP")),
                                 Slow);
        QTRY_VERIFY_WITH_TIMEOUT(demo.numbersLoaded(), Slow);

        QTcpSocket a, b;
        a.connectToHost(QHostAddress::LocalHost, demo.port);
        b.connectToHost(QHostAddress::LocalHost, demo.port);
        QVERIFY(a.waitForConnected(Slow) && b.waitForConnected(Slow));

        // Each client writes its own object and reads it back unchanged.
        QCOMPARE(ask(a, QByteArray("\x01\x05\x02\xaa\xee", 5)), QByteArray("\x00\x05\x02", 3));
        QCOMPARE(ask(b, QByteArray("\x01\x06\x02\xbb", 4)), QByteArray("\x00\x06\x02", 3));
        QCOMPARE(ask(a, QByteArray("\x00\x05\x02", 3)), QByteArray("\x00\x05\x02\xaa\xee", 5));
        QCOMPARE(ask(b, QByteArray("\x00\x06\x02", 3)), QByteArray("\x00\x06\x02\xbb", 4));

        // A read of a long-lived object is answered from the cache the second time.
        const QByteArray global = ask(a, QByteArray("\x00\x00\x01", 3));
        QVERIFY(!global.isEmpty());
        QCOMPARE(ask(b, QByteArray("\x00\x00\x01", 3)), global);
        QTRY_VERIFY_WITH_TIMEOUT(demo.agent.has(QStringLiteral("<CCH Global[1]")), Slow);
        QCOMPARE(demo.agent.terminate(), 0);
    }

    // The mail library refuses the TRAP (its mailbox does not exist yet): the record is
    // cleared on the exchange and the mail waits in the spool folder, across a restart,
    // until the library takes it.
    void refusedTrapWaitsInTheSpoolAcrossARestart()
    {
        Demo demo;
        demo.startExchange();
        QVERIFY(QDir(demo.store + QStringLiteral("/201")).removeRecursively());
        demo.writeIni("SpoolDir=spool\n");
        const QDir spool(demo.dir.filePath(QStringLiteral("spool")));
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral("TRAP uložen k pozdějšímu odeslání")), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("TRAP 0 cleared")), Slow);
        QCOMPARE(spool.entryList({QStringLiteral("*.trap")}, QDir::Files).size(), 1);
        QCOMPARE(demo.agent.terminate(), 0);

        for (const char* sub : {"new", "cur", "tmp"})
            QVERIFY(QDir().mkpath(demo.store + QStringLiteral("/201/") + QLatin1String(sub)));
        demo.agent.lines.clear();
        demo.startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral("-OK- TRAP čekající na odeslání: 1")), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral(">602 Mail ze složky: Porucha to 201")), Slow);
        QVERIFY(!demo.filesWith(QStringLiteral("201/new"), "Linka 21 mimo provoz").isEmpty());
        QVERIFY(spool.entryList({QStringLiteral("*.trap")}, QDir::Files).isEmpty());
        QCOMPARE(demo.agent.terminate(), 0);
    }

    void takenListeningPortLeavesTheSerialSideWorking()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        Demo demo;
        demo.startExchange();
        demo.writeIni();
        demo.startAgent(squatter.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(
            demo.agent.has(QStringLiteral("!Err Chyba otevření socketu TCP/IP")), Slow);
        QVERIFY(
            demo.agent.lines.at(1).contains(QStringLiteral("!Err Chyba otevření socketu TCP/IP")));
        QTRY_VERIFY_WITH_TIMEOUT(demo.exchange.has(QStringLiteral("read 22[0]")), Slow);
        QCOMPARE(demo.agent.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TstAgentExchange)
#include "tst_agentexchange.moc"
