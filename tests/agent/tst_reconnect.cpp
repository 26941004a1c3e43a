#include "agent/agent.h"
#include "common/agentonini.h"
#include "common/pty.h"
#include "link/framecodec.h"
#include "link/packetsender.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using sarvik::test::Pty;

// A serial port that failed to open or was lost, opened again by the engine itself when
// ReopenInterval is set. The port is a path in a temporary folder that links to a
// pseudo-terminal; pulling the adapter hangs the terminal up and removes the path,
// plugging it in again links the path to a new terminal.
namespace {
constexpr int Slow = 15000;
const QByteArray NumbersQuery("\x00\x0e\x00", 3);
const QByteArray NumbersReply("\x00\x0e\x00\x02\x0a\x00", 6);

struct Engine : sarvik::test::AgentOnIni
{
    QString device;           // the path the agent opens
    std::unique_ptr<Pty> pty; // the terminal behind it, while plugged in
    QByteArray wire;          // what the agent wrote to the current terminal
    QList<uint8_t> answered;

    explicit Engine(const QByteArray& extraSet, bool plugged = true)
    {
        device = dir.filePath(QStringLiteral("ttyExchange"));
        if (plugged)
            plugIn();
        writeIni("[Set]\nPort=" + portText().toLocal8Bit() + "\n" + extraSet +
                 "[Timer]\nInterval=20\nTrapInterval=100\nANInterval=100\nMSGInterval=100\n"
                 // A request nobody answers stays outstanding: no retries here.
                 "MaxTick=100000\n");
        createAgent();
    }
    ~Engine() { agent.reset(); }

    QString portText() const { return device + QStringLiteral(":9600,N,8,1"); }

    bool plugIn()
    {
        pty = std::make_unique<Pty>();
        wire.clear();
        answered.clear();
        QFile::remove(device);
        return pty->isValid() && QFile::link(pty->slavePath(), device);
    }
    void unplug()
    {
        pty.reset(); // both ends closed: the line hangs up and the terminal is gone
        QFile::remove(device);
    }

    const QByteArray& drain()
    {
        if (pty)
            wire += pty->readMaster(-1, 0);
        return wire;
    }
    bool sees(const QByteArray& frame)
    {
        return QTest::qWaitFor([&] { return drain().contains(frame); }, Slow);
    }
    // Answers every numbers query (the queue may ask twice, as after a port change)
    // until a poll of another kind goes out.
    bool pollsAfterNumbers()
    {
        return QTest::qWaitFor(
            [&] {
                drain();
                FrameReceiver receiver;
                for (const Frame& frame : receiver.feed(wire)) {
                    if (frame.payload != NumbersQuery)
                        return true;
                    if (!answered.contains(frame.seq)) {
                        answered.append(frame.seq);
                        pty->writeMaster(encodeFrame(frame.seq, NumbersReply));
                    }
                }
                return false;
            },
            Slow);
    }
    int count(const QString& line) const { return int(lines.count(line)); }
    QString openedLine() const { return "-OK- Otevření sériového portu " + portText(); }
    QString stillAwayLine() const
    {
        return "!Err Sériový port " + portText() + " stále nedostupný, otevření se opakuje";
    }
};
} // namespace

class TstReconnect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The adapter is pulled while a request is outstanding and plugged in again later:
    // one line for the loss, one for the tries, the usual open line, the outstanding
    // request dropped, the numbers loaded anew and the polling back, all by itself.
    void lostPortComesBack()
    {
        Engine e("ReopenInterval=1\n");
        QVERIFY(e.pty && e.pty->isValid());
        e.agent->start();
        QCOMPARE(e.count(e.openedLine()), 1);
        QVERIFY(e.sees(encodeFrame(1, NumbersQuery))); // never answered
        QCOMPARE(e.agent->link().state(), LinkState::Waiting);

        e.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!e.agent->port().isOpen(), Slow);
        QCOMPARE(e.lines.filter(QStringLiteral("!Err Ztráta sériového portu ")).size(), 1);
        QVERIFY(e.agent->port().reopener().isTrying());

        // Several tries fail while the device is away; only the first says so.
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->port().reopener().tries() >= 2, Slow);
        QCOMPARE(e.count(e.stillAwayLine()), 1);
        QCOMPARE(e.agent->link().state(), LinkState::Waiting); // nothing moves while closed

        QVERIFY(e.plugIn());
        const uint8_t seq = e.agent->sender().PacketCounter();
        QTRY_COMPARE_WITH_TIMEOUT(e.count(e.openedLine()), 2, Slow);
        QVERIFY(!e.agent->port().reopener().isTrying());
        QVERIFY(e.sees(encodeFrame(seq, NumbersQuery)));
        // Only the new query is outstanding: the one lost with the device was dropped.
        QCOMPARE(e.agent->sender().table().count(), 1);

        QVERIFY(e.pollsAfterNumbers());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        QCOMPARE(e.count(e.stillAwayLine()), 1);
        QCOMPARE(e.lines.filter(QStringLiteral("!Err Ztráta sériového portu ")).size(), 1);
    }

    // A device that is not there at start-up is opened once it appears.
    void missingAtStartOpenedWhenItAppears()
    {
        Engine e("ReopenInterval=1\n", false);
        e.agent->start();
        QVERIFY(e.lines.contains("!Err Chyba otevření sériového portu " + e.portText()));
        QVERIFY(e.agent->port().reopener().isTrying());
        QTRY_COMPARE_WITH_TIMEOUT(e.count(e.stillAwayLine()), 1, Slow);

        QVERIFY(e.plugIn());
        QTRY_COMPARE_WITH_TIMEOUT(e.count(e.openedLine()), 1, Slow);
        QVERIFY(e.pollsAfterNumbers());
    }

    // Without the key nothing tries: a port that failed or was lost stays closed.
    void offByDefault()
    {
        Engine absent({}, false);
        absent.agent->start();
        QVERIFY(absent.lines.contains("!Err Chyba otevření sériového portu " + absent.portText()));
        QVERIFY(!absent.agent->port().reopener().enabled());
        QVERIFY(!absent.agent->port().reopener().isTrying());

        Engine lost({});
        lost.agent->start();
        QVERIFY(lost.agent->port().isOpen());
        lost.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!lost.agent->port().isOpen(), Slow);
        QVERIFY(!lost.agent->port().reopener().isTrying());
    }

    // The port command takes over: a text that does not open starts the tries on it, one
    // that opens ends them.
    void portCommandTakesOver()
    {
        Engine e("ReopenInterval=1\n", false);
        e.agent->start();
        QVERIFY(e.agent->port().reopener().isTrying());

        QVERIFY(!e.agent->applyPortText(e.dir.filePath(QStringLiteral("ttyOther")) + ":9600"));
        QCOMPARE(e.agent->log().status(), QStringLiteral("Nevhodný COM"));
        QVERIFY(e.agent->port().reopener().isTrying());

        QVERIFY(e.plugIn());
        QVERIFY(e.agent->applyPortText(e.portText()));
        QVERIFY(!e.agent->port().reopener().isTrying());
        QCOMPARE(e.count(e.openedLine()), 1); // which port is open now
    }
};

QTEST_GUILESS_MAIN(TstReconnect)
#include "tst_reconnect.moc"
