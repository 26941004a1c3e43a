// The built exchange-sim as the agent meets it: started as a process, reached over its
// pseudo-terminal with real frames, steered through standard input.

#include "common/bytes.h"
#include "common/testfiles.h"
#include "link/framecodec.h"
#include "wirefault.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// Shared bound, in milliseconds, for every wait in this file: process start, log lines, replies
// and shutdown. A wait that runs past it fails the test instead of hanging it.
constexpr int Timeout = 15000; // ms; generous for a loaded machine

// Every test passes this scenario file as the simulator's first argument, and the expected replies
// below are the answers it produces with it.
QString testScenario()
{
    return testDataDir() + QStringLiteral("/test.ini");
}

// Puts the terminal on fd into raw mode so frame bytes pass through unchanged, with no echo, line
// editing or translation. Returns false if the attributes cannot be read or set, and start()
// treats that as failure.
bool makeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    // cfmakeraw only edits the local copy; the device changes at tcsetattr, and TCSANOW applies it
    // at once.
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

// One simulator process and our end of its line.
class SimSession : public QObject
{
public:
    // Tears down in a fixed order. The notifier goes first so no read callback can run on a closed
    // descriptor, then the descriptor, then the process, which is killed and reaped so no
    // simulator outlives the test. The descriptor closed here may be one handed in through
    // start(), such as the pty master in givenDevice.
    ~SimSession() override
    {
        delete notifier;
        if (fd >= 0)
            ::close(fd);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Timeout);
        }
    }

    // Starts the simulator and waits for its PORT line. With ownFd >= 0 the caller has
    // given the simulator a device and talks on ownFd; otherwise the announced port is
    // opened here.
    bool start(const QStringList& arguments, int ownFd = -1)
    {
        // Standard output arrives in arbitrary chunks. An unfinished tail waits in pendingOutput,
        // and only complete lines, without their newline, go to lines. The slot is connected
        // before the process starts so the first output is not missed.
        connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
            pendingOutput += process.readAllStandardOutput();
            qsizetype newline;
            while ((newline = pendingOutput.indexOf('\n')) >= 0) {
                lines.append(QString::fromUtf8(pendingOutput.left(newline)));
                pendingOutput.remove(0, newline + 1);
            }
        });
        // Standard error goes straight to the test's own stderr, so only standard output is split
        // into lines.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // If SARVIK_BIN_DIR is unset, the empty value makes the program path "/exchange-sim".
        process.start(qEnvironmentVariable("SARVIK_BIN_DIR") + QStringLiteral("/exchange-sim"),
                      arguments);
        // qWaitFor spins the event loop, which is what lets the output slot above fill lines while
        // this waits.
        if (!QTest::qWaitFor([this] { return !lines.isEmpty(); }, Timeout))
            return false;
        if (!lines.first().startsWith(QLatin1String("PORT /")))
            return false;
        // mid(5) drops "PORT " and keeps the path: "PORT /dev/pts/7" gives "/dev/pts/7".
        port = lines.first().mid(5);
        // The port is opened non-blocking so the read loop below ends when no bytes are left
        // instead of stalling. O_NOCTTY keeps the pty from becoming the test's controlling
        // terminal.
        fd = ownFd >= 0
                 ? ownFd
                 : ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || !makeRaw(fd))
            return false;
        // The notifier fires only while the event loop runs, that is, inside the qWaitFor and QTRY
        // waits.
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[4096];
            ssize_t n;
            // Reads until read() returns 0 or -1 (no more data on the non-blocking descriptor).
            // raw keeps every byte, including noise and spoiled frames, while frames holds only
            // what the receiver accepts, so the two can disagree.
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                raw.append(buffer, n);
                frames.append(receiver.feed(QByteArrayView(buffer, n)));
            }
        });
        return true;
    }

    // A fresh session numbers its requests 1, 2, 3 and so on, and the uint8_t wraps after 255.
    // sendWithSeq does not advance nextSeq.
    uint8_t send(const QByteArray& payload) { return sendWithSeq(nextSeq++, payload); }

    uint8_t sendWithSeq(uint8_t seq, const QByteArray& payload)
    {
        const QByteArray wire = encodeFrame(seq, payload);
        [[maybe_unused]] const ssize_t n = ::write(fd, wire.constData(), size_t(wire.size()));
        return seq;
    }

    // Returns the payload of the first received frame with this seq. nullopt means no valid frame
    // with that seq has arrived yet, so callers poll this inside a QTRY wait.
    std::optional<QByteArray> reply(uint8_t seq) const
    {
        for (const Frame& frame : frames) {
            if (frame.seq == seq)
                return frame.payload;
        }
        return std::nullopt;
    }

    // Each command goes to the simulator's standard input as one line; its effect can only be seen
    // later through logged() or the replies.
    void command(const QByteArray& line) { process.write(line + '\n'); }

    // Matches a substring against every complete line so far, the PORT line included. Text still
    // held in pendingOutput is not searched.
    bool logged(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    QProcess process;
    QStringList lines;
    QByteArray pendingOutput;
    QString port;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    // One receiver serves the whole session and is fed each chunk as it is read. noiseOnTheLine
    // swaps in a fresh one so the noise bytes fed earlier cannot affect how the next reply is
    // parsed.
    FrameReceiver receiver;
    QList<Frame> frames;
    QByteArray raw;
    uint8_t nextSeq = 1;
};

// Waits for the reply to seq and compares its payload.
#define COMPARE_REPLY(seq, expected)                                                               \
    do {                                                                                           \
        const uint8_t s_ = (seq);                                                                  \
        QTRY_VERIFY_WITH_TIMEOUT(sim->reply(s_).has_value(), Timeout);                             \
        QCOMPARE(sim->reply(s_)->toHex(' '), QByteArray(expected).toHex(' '));                     \
    } while (false)

// init() builds a new SimSession and cleanup() destroys it, so every test runs against its own
// simulator process with seq numbering starting again at 1.
class TestExchangeSim : public QObject
{
    Q_OBJECT
private slots:
    void init() { sim = std::make_unique<SimSession>(); }
    void cleanup() { sim.reset(); }

    void numbersAndLog();
    void trapRecordClearedOverTheWire();
    void messageCountersPrinted();
    void otherObjectWrittenAndReadBack();
    void silentThenAnswered();
    void errorCommand();
    void corruptedReplyFailsCrc();
    void noiseOnTheLine();
    void periodicTrap();
    void keepsRunningAfterEndOfInput();
    void givenDevice();
    void ends_data();
    void ends();
    void corruptCrcKeepsFraming_data();
    void corruptCrcKeepsFraming();

private:
    std::unique_ptr<SimSession> sim;
};

void TestExchangeSim::numbersAndLog()
{
    QVERIFY(sim->start({testScenario()}));
    // This is the first send of the session, so its seq is 1, which is the seq the log lines below
    // name. The expected reply is 15 bytes long, matching "ok 15 bytes".
    const uint8_t seq = sim->send(bytes({0, 14, 0}));
    // 2 0 1 | 0 * # | 3 1, padded | S A D
    COMPARE_REPLY(seq, bytes({0, 14, 0, 2, 10, 1, 10, 11, 12, 3, 1, 0, 15, 16, 19}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("-> seq 1 ok 15 bytes"), Timeout);
    QVERIFY(sim->logged("<- seq 1 read 14[0]"));
    // Every log line after the PORT line starts with the time of day.
    const QRegularExpression timestamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    // mid(1) skips the PORT line, the only line without a timestamp.
    for (const QString& line : sim->lines.mid(1))
        QVERIFY2(timestamped.match(line).hasMatch(), qPrintable(line));
}

void TestExchangeSim::trapRecordClearedOverTheWire()
{
    QVERIFY(sim->start({testScenario()}));
    // The clearing write is 3 header bytes followed by 251 zero bytes, 254 bytes in all; the
    // simulator answers it with just the header.
    const QByteArray clearing = bytes({1, 1, 2}) + QByteArray(251, '\0');

    // Texts travel in Windows-1250: "Š" is 0x8A.
    COMPARE_REPLY(sim->send(bytes({0, 1, 2})),
                  bytes({0, 1, 2, 'L'}) + "jan\nPorucha\n\x8Akoda na lince 21");
    // The command text is UTF-8, while the reply below carries the same word as "T\xEClo" in
    // Windows-1250, so the simulator converts text between the two encodings.
    sim->command(QByteArrayLiteral("trap 2 V eva|Ahoj|T\xC4\x9Blo"));
    // "2 queued" means the scenario's TRAP is still waiting, so two clearing writes are needed
    // before the read returns a zero where the address type stood.
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("TRAP queued at 2 (2 queued)"), Timeout);

    COMPARE_REPLY(sim->send(clearing), bytes({0, 1, 2}));
    COMPARE_REPLY(sim->send(bytes({0, 1, 2})), bytes({0, 1, 2, 'V'}) + "eva\nAhoj\nT\xEClo");
    COMPARE_REPLY(sim->send(clearing), bytes({0, 1, 2}));
    COMPARE_REPLY(sim->send(bytes({0, 1, 2})), bytes({0, 1, 2, 0}));
}

void TestExchangeSim::messageCountersPrinted()
{
    QVERIFY(sim->start({testScenario()}));
    // The 16 bytes after the header are logged as four groups of four, in the order 201, 0*#, 31,
    // SAD; the byte 0xEE shows up as 238. Reading the object back returns them unchanged.
    const QByteArray write = bytes({1, 17, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0xEE, 1, 0, 0, 0, 0, 0, 3});
    COMPARE_REPLY(sim->send(write), bytes({0, 17, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("counters SAD: 0 0 0 3"), Timeout);
    QVERIFY(sim->logged("counters 201: 1 0 2 0"));
    QVERIFY(sim->logged("counters 0*#: 0 0 0 0"));
    QVERIFY(sim->logged("counters 31: 238 1 0 0"));
    COMPARE_REPLY(sim->send(bytes({0, 17, 0})), bytes({0, 17, 0}) + write.mid(3));
}

void TestExchangeSim::otherObjectWrittenAndReadBack()
{
    QVERIFY(sim->start({testScenario()}));
    // Sequence byte and data full of the bytes that framing doubles or looks for.
    COMPARE_REPLY(sim->sendWithSeq(0xEE, bytes({1, 30, 5, 0xEE, 0x23, 0xEE, 0xEE, 0})),
                  bytes({0, 30, 5}));
    // The read returns exactly the bytes written, so 0xEE and 0x23 survived framing in both
    // directions. Index 4 keeps its own contents.
    COMPARE_REPLY(sim->send(bytes({0, 30, 5})), bytes({0, 30, 5, 0xEE, 0x23, 0xEE, 0xEE, 0}));
    COMPARE_REPLY(sim->send(bytes({0, 30, 4})), bytes({0, 30, 4, 30, 4, 0xEE, 0x23}));
}

void TestExchangeSim::silentThenAnswered()
{
    QVERIFY(sim->start({testScenario()}));
    sim->command("silent on");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("silent on"), Timeout);
    // This request gets seq 1 and the later send gets seq 2; that is how the reply below is known
    // to belong to the second request.
    const uint8_t unanswered = sim->send(bytes({0, 14, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("<- seq 1 read 14[0] (silent: no answer)"), Timeout);

    sim->command("silent off");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("silent off"), Timeout);
    COMPARE_REPLY(sim->send(bytes({0, 22, 0})), bytes({0, 22, 0, 0, 1, 2, 0}));
    // The line keeps order: a reply to the first request would have come before this one.
    QVERIFY(!sim->reply(unanswered));
    QCOMPARE(sim->frames.size(), 1);
}

void TestExchangeSim::errorCommand()
{
    // --error 30=9 makes object 30 answer with error 9 from the start. The error command then adds
    // object 14, and an error reply carries the error number in its first byte.
    QVERIFY(sim->start({testScenario(), QStringLiteral("--error"), QStringLiteral("30=9")}));
    sim->command("error 14 7");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("object 14 answers with error 7"), Timeout);
    COMPARE_REPLY(sim->send(bytes({0, 14, 0})), bytes({7, 14, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("-> seq 1 error 7 3 bytes"), Timeout);
    COMPARE_REPLY(sim->send(bytes({0, 30, 1})), bytes({9, 30, 1}));
    COMPARE_REPLY(sim->send(bytes({0, 23, 0})), bytes({4, 23, 0})); // from the scenario

    sim->command("error 14 0");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("object 14 answers normally"), Timeout);
    const uint8_t seq = sim->send(bytes({0, 14, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->reply(seq).has_value(), Timeout);
    // Only the first six bytes are compared, which is enough to show the normal answer is back.
    QCOMPARE(sim->reply(seq)->left(6), bytes({0, 14, 0, 2, 10, 1}));
}

void TestExchangeSim::corruptedReplyFailsCrc()
{
    QVERIFY(sim->start({testScenario()}));
    sim->command("corrupt");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("the next reply frame gets a wrong CRC"), Timeout);
    const uint8_t spoiled = sim->send(bytes({0, 22, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("-> seq 1 ok 7 bytes (CRC corrupted)"), Timeout);

    // Only the next reply is spoiled.
    COMPARE_REPLY(sim->send(bytes({0, 22, 0})), bytes({0, 22, 0, 0, 1, 2, 0}));
    QVERIFY(!sim->reply(spoiled));
    QCOMPARE(sim->frames.size(), 1);
    // The spoiled frame did arrive, as long as the good one.
    QCOMPARE(sim->raw.size(), 2 * encodeFrame(2, bytes({0, 22, 0, 0, 1, 2, 0})).size());
}

void TestExchangeSim::noiseOnTheLine()
{
    QVERIFY(sim->start({testScenario()}));
    sim->command("noise 0");
    sim->command("noise 300");
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("noise: 300 bytes"), Timeout);
    // "noise 0" is rejected, so only a single 300-byte burst goes out and all of it lands in raw.
    QVERIFY(sim->logged("? not understood: \"noise 0\""));
    QTRY_COMPARE_WITH_TIMEOUT(sim->raw.size(), 300, Timeout);
    QVERIFY(sim->raw.contains("\xEE\x23"));

    // The simulator's own receiver is untouched by what it sent: requests are answered.
    sim->receiver = FrameReceiver();
    COMPARE_REPLY(sim->send(bytes({0, 22, 0})), bytes({0, 22, 0, 0, 1, 2, 0}));
}

void TestExchangeSim::periodicTrap()
{
    // The log names the index where the periodic TRAP was raised, and the read below asks that
    // index for it.
    QVERIFY(sim->start({testScenario(), QStringLiteral("--trap-interval"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("TRAP raised at 3"), Timeout);
    // The scenario's texts are used in turn and numbered.
    COMPARE_REPLY(sim->send(bytes({0, 1, 3})),
                  bytes({0, 1, 3, 'Q'}) + "777123456\nTest\nprvn\xED (1)");
}

void TestExchangeSim::keepsRunningAfterEndOfInput()
{
    QVERIFY(sim->start({testScenario()}));
    sim->command("delay 50");
    // Closing the write channel gives the simulator end of input right after the delay command. It
    // must still apply that command and keep answering on the pty.
    sim->process.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(sim->logged("delay 50 ms"), Timeout);
    COMPARE_REPLY(sim->send(bytes({0, 22, 0})), bytes({0, 22, 0, 0, 1, 2, 0}));
    QCOMPARE(sim->process.state(), QProcess::Running);
}

void TestExchangeSim::givenDevice()
{
    // A pair of our own: the simulator gets the slave, we keep the master.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(master >= 0);
    // The slave can only be opened by the simulator after grantpt and unlockpt succeed; ptsname
    // then gives its path.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // master is passed as ownFd, so start() talks on it instead of opening the announced port.
    // With --device, the PORT line names the slave given here.
    QVERIFY(sim->start({testScenario(), QStringLiteral("--device"), slave}, master));
    QCOMPARE(sim->port, slave);
    COMPARE_REPLY(sim->send(bytes({0, 22, 0})), bytes({0, 22, 0, 0, 1, 2, 0}));
}

void TestExchangeSim::ends_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("quit command") << "quit";
}

void TestExchangeSim::ends()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("exchange"));
    // --link makes the simulator create a symlink to its port. Every way of ending must give a
    // normal exit with code 0 and remove the link.
    QVERIFY(sim->start({testScenario(), QStringLiteral("--link"), link}));
    QCOMPARE(QFile::symLinkTarget(link), sim->port);

    if (how == QLatin1String("quit"))
        sim->command("quit");
    else
        ::kill(pid_t(sim->process.processId()), how == QLatin1String("SIGTERM") ? SIGTERM : SIGINT);
    QTRY_COMPARE_WITH_TIMEOUT(sim->process.state(), QProcess::NotRunning, Timeout);
    QCOMPARE(sim->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim->process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestExchangeSim::corruptCrcKeepsFraming_data()
{
    QTest::addColumn<int>("lastCrcByte");
    QTest::newRow("plain byte") << 0x12;
    QTest::newRow("0xEE, doubled on the wire") << 0xEE;
    QTest::newRow("0xEF, flips to a doubled 0xEE") << 0xEF;
}

void TestExchangeSim::corruptCrcKeepsFraming()
{
    QFETCH(int, lastCrcByte);
    // Search a payload whose CRC ends in the byte wanted: the last byte on the wire.
    const auto lastByte = [](const QByteArray& p) {
        // The 0x01 in front is the seq used for the frames below. The top eight bits of the CRC
        // are the byte sent last.
        return int(crc32Of(QByteArray(1, '\x01') + p) >> 24);
    };
    QByteArray payload;
    // Tries up to 65536 payloads that differ only in their last two bytes and stops at the first
    // hit. If none hits, the QCOMPARE after the loop fails.
    for (int i = 0; i < 0x10000; ++i) {
        payload = bytes({0, 30, 0, i & 0xFF, i >> 8});
        if (lastByte(payload) == lastCrcByte)
            break;
    }
    QCOMPARE(lastByte(payload), lastCrcByte);

    const QByteArray good = encodeFrame(1, payload);
    const QByteArray spoiled = corruptCrc(good);
    // A last CRC byte of 0xEE is doubled in the good frame but not after corruption, so the frame
    // is one byte shorter. 0xEF turns into a doubled 0xEE, one byte longer. 0x12 keeps the same
    // length.
    QCOMPARE(spoiled.size() - good.size(), lastCrcByte == 0xEE ? -1 : lastCrcByte == 0xEF ? 1 : 0);
    FrameReceiver receiver;
    // The spoiled frame yields nothing and leaves the receiver ready for the next one.
    const QList<Frame> frames = receiver.feed(spoiled + encodeFrame(2, payload));
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().seq, uint8_t(2));
}

QTEST_GUILESS_MAIN(TestExchangeSim)
#include "tst_exchangesim.moc"
