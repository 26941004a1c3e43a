// TComm and TCommPack over a pseudo-terminal pair: the component opens
// the slave as its device; the test plays the exchange on the master.

#include "common/pty.h"
#include "link/tcommpack.h"
#include "link/unixserialdevice.h"
#include "ttyspeed.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

using sarvik::test::Pty;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Runs fn and returns the ECommError it raised; fails the test when it raises none.
template <typename Fn> std::optional<ECommError> commErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const ECommError& e) {
        return e;
    }
    return std::nullopt;
}

qint64 cpuMicroseconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
}

// Opens the port. QSerialPort keeps a lock file per device name, and closes a device
// before it drops the lock: under parallel tests a pts number just freed by another
// process (or /dev/zero opened by a parallel copy of this test) can be refused as in use
// for a moment. Such a refusal is retried for a while; every other outcome is returned.
void openRetrying(TComm& port)
{
    QDeadlineTimer deadline(3000);
    for (;;) {
        try {
            port.Open();
            return;
        } catch (const ECommError& e) {
            const bool inUse = e.message().startsWith(QLatin1String("Error accessing")) &&
                               (e.code() == EACCES || e.code() == EBUSY);
            if (!inUse || deadline.hasExpired())
                throw;
        }
        QTest::qWait(20);
    }
}

// A TCommPack on the slave of a fresh pty, with a receive handler that collects frames.
struct Rig
{
    Pty pty;
    TCommPack port;
    QList<Frame> frames;
    QList<int> counts;

    Rig()
    {
        QObject::connect(&port, &TComm::RxChar, &port, [this](int count) {
            counts.append(count);
            frames += port.readPackets();
        });
    }
    bool open()
    {
        if (!pty.isValid())
            return false;
        port.setDeviceName(pty.slavePath());
        openRetrying(port);
        return port.IsOpen();
    }
};

} // namespace

class TstTCommPack : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ptyHelper();
    void systemPath_data();
    void systemPath();
    void errorText();
    void openDefaultsApplied();
    void setThenOpenAppliesLineSettings();
    void settersWhileOpen();
    void writePacketIsEncodedFrame();
    void framesFromMasterReachReadPackets();
    void frameInPiecesOverTheLine();
    void bigReadInSteps();
    void receiveEventHeldDuringWrite();
    void receiveStateSurvivesReopen();
    void openRegularFile();
    void openDirectory();
    void openMissingDevice();
    void openCharacterDeviceThatIsNoTty();
    void openWhileOpen();
    void deviceNameWhileOpen();
    void closedPort();
    void deviceLostOnce();
    void reopenAfterLoss();
    void stuckWritesAreBounded();
    void blockedWriteBoundedAndDeliveredInOrder_data();
    void blockedWriteBoundedAndDeliveredInOrder();
    void lineSettingsReachTheDevice_data();
    void lineSettingsReachTheDevice();
    void exclusiveOpen_data();
    void exclusiveOpen();
    void lossNoticedByWriteReportedOnce();
    void sameFramesWhateverTheSplit_data();
    void sameFramesWhateverTheSplit();
    void unreadBytesWaitForTheReader();
    void failureDescription_data();
    void failureDescription();
};

void TstTCommPack::ptyHelper()
{
    Pty pty;
    QVERIFY(pty.isValid());
    QVERIFY(pty.slavePath().startsWith("/dev/pts/"));
    // Raw both ways: bytes pass unchanged, no echo.
    const QByteArray bytes = hex("00 0A 0D 03 EE 23 7F FF");
    QVERIFY(pty.writeMaster(bytes));
    QByteArray got;
    QDeadlineTimer deadline(2000);
    while (got.size() < bytes.size() && !deadline.hasExpired()) {
        char buf[64];
        const ssize_t n = ::read(pty.slaveFd(), buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
    }
    QCOMPARE(got, bytes);
    QVERIFY(pty.readMaster(-1, 50).isEmpty()); // no echo
    QCOMPARE(::write(pty.slaveFd(), "\n\x01", 2), ssize_t(2));
    QCOMPARE(pty.readMaster(2), QByteArray("\n\x01", 2)); // no CR inserted
}

void TstTCommPack::systemPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1") << "COM1"
                          << "/dev/ttyS0";
    QTest::newRow("Com2") << "Com2"
                          << "/dev/ttyS1";
    QTest::newRow("com12") << "com12"
                           << "/dev/ttyS11";
    QTest::newRow("COM0 is no COM port") << "COM0"
                                         << "/dev/COM0";
    QTest::newRow("absolute path") << "/dev/pts/7"
                                   << "/dev/pts/7";
    QTest::newRow("relative path") << "./dev"
                                   << "./dev";
    QTest::newRow("bare name in /dev") << "ttyUSB0"
                                       << "/dev/ttyUSB0";
}

void TstTCommPack::systemPath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(TComm::systemPath(name), path);
}

void TstTCommPack::errorText()
{
    const ECommError e(QStringLiteral("Write error"), 5);
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Write error (Error: 5) "));
    QCOMPARE(e.code(), 5);
    QCOMPARE(ECommError(QStringLiteral("Port already assigned (open)"), -1).message(),
             QStringLiteral("Port already assigned (open) (Error: -1) "));
}

void TstTCommPack::openDefaultsApplied()
{
    Rig rig;
    QVERIFY(rig.open());
    QCOMPARE(rig.port.DeviceName(), rig.pty.slavePath());
    QCOMPARE(rig.port.BaudRate(), 9600);
    termios t{};
    QCOMPARE(::tcgetattr(rig.pty.slaveFd(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    rig.port.Close();
    QVERIFY(!rig.port.IsOpen());
    rig.port.Close(); // nothing when closed
}

void TstTCommPack::setThenOpenAppliesLineSettings()
{
    Rig rig;
    QVERIFY(rig.pty.isValid());
    rig.port.Set(rig.pty.slavePath() + ":19200,E,7,2");
    QCOMPARE(rig.port.DeviceName(), rig.pty.slavePath());
    QCOMPARE(rig.port.BaudRate(), 19200);
    QCOMPARE(rig.port.Parity(), PortParity::Even);
    QCOMPARE(rig.port.Databits(), 7);
    QCOMPARE(rig.port.Stopbits(), PortStopBits::Two);
    openRetrying(rig.port);
    // A pty keeps the speed and the stop bits; its driver forces CS8 and clears PARENB,
    // so data bits and parity cannot be seen on this line.
    termios t{};
    QCOMPARE(::tcgetattr(rig.pty.slaveFd(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B19200));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    // Set without ":" changes nothing, open or not.
    rig.port.Set(QStringLiteral("COM1"));
    QCOMPARE(rig.port.DeviceName(), rig.pty.slavePath());
    // Set with another device while open: refused by the device-name rule.
    const auto e = commErrorOf([&] { rig.port.Set(QStringLiteral("COM1:9600,N,8,1")); });
    QVERIFY(e);
    QCOMPARE(e->code(), -1);
    QCOMPARE(rig.port.BaudRate(), 19200);
}

void TstTCommPack::settersWhileOpen()
{
    Rig rig;
    QVERIFY(rig.open());
    // Applied to the device at once.
    rig.port.setBaudRate(38400);
    rig.port.setStopbits(PortStopBits::Two);
    rig.port.setParity(PortParity::Odd);
    termios t{};
    QCOMPARE(::tcgetattr(rig.pty.slaveFd(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B38400));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QCOMPARE(t.c_cflag & PARODD, tcflag_t(PARODD)); // the pty driver drops PARENB itself
    QCOMPARE(rig.port.BaudRate(), 38400);
    QCOMPARE(rig.port.Parity(), PortParity::Odd);
    // The pty refuses any data bits but 8, and QSerialPort notices: the line format cannot
    // be applied. The setting stays as it was and the port stays open.
    auto e = commErrorOf([&] { rig.port.setDatabits(7); });
    QVERIFY(e);
    QCOMPARE(e->message(),
             QStringLiteral("Error updating DataControlBlock (Error: %1) ").arg(e->code()));
    QVERIFY(e->code() > 0);
    QCOMPARE(rig.port.Databits(), 8);
    QVERIFY(rig.port.IsOpen());
    // QSerialPort knows 5 to 8 data bits; 4 is refused open or closed.
    e = commErrorOf([&] { rig.port.setDatabits(4); });
    QVERIFY(e);
    QCOMPARE(e->code(), EINVAL);
    rig.port.Close();
    e = commErrorOf([&] { rig.port.setDatabits(4); });
    QVERIFY(e);
    QCOMPARE(rig.port.Databits(), 8);
    // While closed the settings are only stored.
    rig.port.setDatabits(5);
    rig.port.setBaudRate(1200);
    QCOMPARE(rig.port.Databits(), 5);
    QCOMPARE(rig.port.BaudRate(), 1200);
    QCOMPARE(::tcgetattr(rig.pty.slaveFd(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B38400));
}

void TstTCommPack::writePacketIsEncodedFrame()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.port.WritePacket(0x05, hex("001600"));
    QCOMPARE(rig.pty.readMaster(12), hex("EE23 0400 05 001600 F99A020A"));
    rig.port.WritePacket(0xEE, hex("000E00"));
    QCOMPARE(rig.pty.readMaster(13), hex("EE23 0400 EEEE 000E00 99C46789"));
    QByteArray big(2048, '\xEE');
    const QByteArray frame = encodeFrame(0x01, big);
    rig.port.WritePacket(0x01, big);
    QCOMPARE(rig.pty.readMaster(frame.size()), frame);
    QVERIFY(rig.pty.readMaster(-1, 50).isEmpty());
}

void TstTCommPack::framesFromMasterReachReadPackets()
{
    Rig rig;
    QVERIFY(rig.open());
    // Two replies in one write: both delivered, in order.
    QVERIFY(rig.pty.writeMaster(encodeFrame(0x05, hex("0016000102")) +
                                encodeFrame(0xEE, hex("000E00"))));
    QTRY_COMPARE(rig.frames.size(), 2);
    QCOMPARE(rig.frames[0], (Frame{0x05, hex("0016000102")}));
    QCOMPARE(rig.frames[1], (Frame{0xEE, hex("000E00")}));
    for (int c : rig.counts)
        QVERIFY(c > 0);
}

void TstTCommPack::frameInPiecesOverTheLine()
{
    Rig rig;
    QVERIFY(rig.open());
    const QByteArray wire = encodeFrame(0x21, hex("00EE0E"));
    for (char c : wire) {
        QVERIFY(rig.frames.isEmpty());
        QVERIFY(rig.pty.writeMaster(QByteArray(1, c)));
        const int before = rig.counts.size();
        QTRY_VERIFY(rig.counts.size() > before);
    }
    QCOMPARE(rig.frames.size(), 1);
    QCOMPARE(rig.frames[0], (Frame{0x21, hex("00EE0E")}));
}

void TstTCommPack::bigReadInSteps()
{
    Rig rig;
    QVERIFY(rig.open());
    // More than the 2100-byte staging buffer and the 4096-byte read buffer at once.
    QList<Frame> sent;
    QByteArray wire;
    for (int i = 0; i < 6; ++i) {
        Frame f{uint8_t(i), QByteArray(1500 + i, char(0xEE - i))};
        sent.append(f);
        wire += encodeFrame(f.seq, f.payload);
    }
    QVERIFY(wire.size() > 2 * TComm::ReadBufSize);
    QVERIFY(rig.pty.writeMaster(wire));
    QTRY_COMPARE(rig.frames.size(), sent.size());
    QCOMPARE(rig.frames, sent);
}

void TstTCommPack::receiveEventHeldDuringWrite()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.pty.writeMaster(encodeFrame(0x07, hex("0102"))));
    // Whatever the write's wait reads from the line, the receive event does not run
    // inside WritePacket; it comes afterwards from the event loop.
    rig.port.WritePacket(0x08, hex("0304"));
    QVERIFY(rig.counts.isEmpty());
    QCOMPARE(rig.pty.readMaster(encodeFrame(0x08, hex("0304")).size()),
             encodeFrame(0x08, hex("0304")));
    QTRY_COMPARE(rig.frames.size(), 1);
    QCOMPARE(rig.frames[0], (Frame{0x07, hex("0102")}));
}

void TstTCommPack::receiveStateSurvivesReopen()
{
    Rig rig;
    QVERIFY(rig.open());
    const QByteArray wire = encodeFrame(0x31, hex("A1A2A3A4"));
    QVERIFY(rig.pty.writeMaster(wire.first(5)));
    QTRY_VERIFY(!rig.counts.isEmpty());
    QCOMPARE(rig.port.rxState(), FrameReceiver::rsBody);
    rig.port.Close();
    openRetrying(rig.port);
    // The partial frame is finished by the bytes after the next open.
    QVERIFY(rig.pty.writeMaster(wire.mid(5)));
    QTRY_COMPARE(rig.frames.size(), 1);
    QCOMPARE(rig.frames[0], (Frame{0x31, hex("A1A2A3A4")}));
}

void TstTCommPack::openRegularFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("not-a-tty");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    TCommPack port;
    port.setDeviceName(path);
    const auto e = commErrorOf([&] { port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->code(), -1);
    QCOMPARE(e->message(), QStringLiteral("Invalid device handle, access denied (Error: -1) "));
    QVERIFY(!port.IsOpen());
}

void TstTCommPack::openDirectory()
{
    TCommPack port;
    port.setDeviceName(QStringLiteral("/tmp"));
    const auto e = commErrorOf([&] { port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->message(), QStringLiteral("Invalid device handle, access denied (Error: -1) "));
    QVERIFY(!port.IsOpen());
}

void TstTCommPack::openMissingDevice()
{
    TCommPack port;
    port.Set(QStringLiteral("/dev/sarvik-no-such-device:9600,N,8,1"));
    const auto e = commErrorOf([&] { port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->code(), ENOENT);
    QCOMPARE(e->message(),
             QStringLiteral("Error accessing specified device (Error: %1) ").arg(ENOENT));
    QVERIFY(!port.IsOpen());
    // Nothing is written while closed; the sender asks IsOpen first.
    QVERIFY(!static_cast<PacketPort&>(port).IsOpen());
}

void TstTCommPack::openCharacterDeviceThatIsNoTty()
{
    // /dev/zero opens, but no line format can be applied to it: the open fails with the
    // system's code (ENOTTY) and the device is closed again. (Not /dev/null: other tests
    // may point a port there, and QSerialPort's lock file would then refuse the open.)
    TCommPack port;
    port.setDeviceName(QStringLiteral("/dev/zero"));
    const auto e = commErrorOf([&] { openRetrying(port); });
    QVERIFY(e);
    QCOMPARE(e->code(), ENOTTY);
    QCOMPARE(e->message(),
             QStringLiteral("Error updating DataControlBlock (Error: %1) ").arg(ENOTTY));
    QVERIFY(!port.IsOpen());
}

void TstTCommPack::openWhileOpen()
{
    Rig rig;
    QVERIFY(rig.open());
    const auto e = commErrorOf([&] { rig.port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->code(), -1);
    QCOMPARE(e->message(), QStringLiteral("Port already assigned (open) (Error: -1) "));
    QVERIFY(rig.port.IsOpen());
}

void TstTCommPack::deviceNameWhileOpen()
{
    Rig rig;
    QVERIFY(rig.open());
    const QString name = rig.port.DeviceName();
    rig.port.setDeviceName(name); // the same name is accepted
    const auto e = commErrorOf([&] { rig.port.setDeviceName(QStringLiteral("COM3")); });
    QVERIFY(e);
    QCOMPARE(e->code(), -1);
    QCOMPARE(e->message(), QStringLiteral("Port already assigned (open) (Error: -1) "));
    QCOMPARE(rig.port.DeviceName(), name);
    QVERIFY(rig.port.IsOpen());
    rig.port.Close();
    rig.port.setDeviceName(QStringLiteral("COM3"));
    QCOMPARE(rig.port.DeviceName(), QStringLiteral("COM3"));
}

void TstTCommPack::closedPort()
{
    TCommPack port;
    QVERIFY(!port.IsOpen());
    QVERIFY(port.readPackets().isEmpty());
    const auto w = commErrorOf([&] { port.WritePacket(1, hex("00")); });
    QVERIFY(w);
    QVERIFY(w->message().startsWith("Write error (Error: "));
    char buf[8];
    const auto r = commErrorOf([&] { port.Read(buf, 8); });
    QVERIFY(r);
    QVERIFY(r->message().startsWith("Read error (Error: "));
}

void TstTCommPack::deviceLostOnce()
{
    Rig rig;
    QVERIFY(rig.open());
    QSignalSpy lost(&rig.port, &TComm::deviceLost);
    rig.pty.closeMaster();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!rig.port.IsOpen());
    // The cause as the device gives it at the loss (a hung-up line answers EIO), not
    // whatever error text the last failed call left behind, and in Czech.
    QCOMPARE(lost.at(0).at(0).toString(),
             QStringLiteral("linka zavěšena (chyba 5: chyba vstupu/výstupu)"));
    // Once, and no spinning on the dead line afterwards.
    const qint64 cpuBefore = cpuMicroseconds();
    QElapsedTimer wall;
    wall.start();
    QVERIFY(!lost.wait(400));
    const qint64 cpu = cpuMicroseconds() - cpuBefore;
    QCOMPARE(lost.size(), 1);
    QVERIFY2(cpu < wall.elapsed() * 1000 / 4, qPrintable(QString("cpu %1 us").arg(cpu)));
}

void TstTCommPack::reopenAfterLoss()
{
    Rig rig;
    QVERIFY(rig.open());
    QSignalSpy lost(&rig.port, &TComm::deviceLost);
    rig.pty.closeMaster();
    QTRY_COMPARE(lost.size(), 1);
    // The pty is gone for good: a reopen fails as an open of any vanished device does.
    const auto e = commErrorOf([&] { rig.port.Open(); });
    QVERIFY(e);
    QVERIFY(!rig.port.IsOpen());
    // A new line under the same component works.
    Pty other;
    QVERIFY(other.isValid());
    rig.port.setDeviceName(other.slavePath());
    openRetrying(rig.port);
    QVERIFY(other.writeMaster(encodeFrame(0x09, hex("AA"))));
    QTRY_COMPARE(rig.frames.size(), 1);
    QCOMPARE(lost.size(), 1);
}

void TstTCommPack::stuckWritesAreBounded()
{
    // Nobody reads the master: the line's buffer fills and writes stop completing.
    Rig rig;
    QVERIFY(rig.open());
    const QByteArray payload(2000, '\x11');
    const int frameSize = int(encodeFrame(0, payload).size());
    QElapsedTimer total;
    total.start();
    int timedOut = 0;
    int dropped = 0;
    for (int i = 0; i < 400 && dropped == 0 && total.elapsed() < 20000; ++i) {
        const QByteArray frame = encodeFrame(uint8_t(i), payload);
        QElapsedTimer t;
        t.start();
        const int r = rig.port.Write(frame.constData(), int(frame.size()));
        if (r == -1 && t.elapsed() >= TComm::WriteTimeout - 50)
            ++timedOut;
        else if (r == -1)
            ++dropped; // refused at once: more than WriteBufSize bytes were unsent
        else
            QCOMPARE(r, frameSize);
    }
    QVERIFY(timedOut >= 1);
    QCOMPARE(dropped, 1);
    // Refused at once from now on, without waiting and without queueing more.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 50; ++i)
        QCOMPARE(rig.port.Write(QByteArray(frameSize, 'x').constData(), frameSize), -1);
    QVERIFY(t.elapsed() < 500);
    // Once the far end reads again, writing works again.
    QByteArray drained;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        drained += rig.pty.readMaster(-1, 20);
        QCoreApplication::processEvents();
        const int r = rig.port.Write("\x01", 1);
        if (r == 1)
            break;
    }
    QVERIFY(!deadline.hasExpired());
    QVERIFY(rig.port.IsOpen());
}

QTEST_GUILESS_MAIN(TstTCommPack)
#include "tst_tcommpack.moc"

void TstTCommPack::failureDescription_data()
{
    QTest::addColumn<QString>("group"); // the device file's group: "dialout", "own" or none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("hint");
    const QString refused = qt_error_string(EACCES);
    QTest::newRow("missing device") << "" << ENOENT << qt_error_string(ENOENT) << false;
    QTest::newRow("not a character device")
        << "own" << -1 << "Invalid device handle, access denied (Error: -1)" << false;
    QTest::newRow("refused, group dialout") << "dialout" << EACCES << refused << true;
    QTest::newRow("refused, own group") << "own" << EACCES << refused << false;
    QTest::newRow("busy, group dialout") << "dialout" << EBUSY << qt_error_string(EBUSY) << false;
}

// One line with the device's path and the system's reason; the missing membership of
// dialout only when access was refused on a device of that group.
void TstTCommPack::failureDescription()
{
    QFETCH(QString, group);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(bool, hint);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyTest"));
    if (!group.isEmpty()) {
        QFile device(path);
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    if (group == QLatin1String("dialout")) {
        const struct group* dialout = ::getgrnam("dialout");
        if (!dialout)
            QSKIP("no group dialout here");
        if (::chown(QFile::encodeName(path).constData(), uid_t(-1), dialout->gr_gid) != 0)
            QSKIP("cannot give the file to the group dialout");
        gid_t groups[256];
        const int n = ::getgroups(256, groups);
        if (::getegid() == dialout->gr_gid ||
            std::find(groups, groups + std::max(n, 0), dialout->gr_gid) != groups + std::max(n, 0))
            QSKIP("this process is a member of dialout");
    }
    const ECommError error(QString::fromLatin1(code == -1 ? CommErrorText::InvalidHandle
                                                          : CommErrorText::AccessDevice),
                           code);

    const QString line = TComm::describeFailure(path, error);

    const QString expected =
        QStringLiteral("Sériový port ") + path + QStringLiteral(" nelze otevřít: ") + reason;
    if (hint)
        QCOMPARE(line,
                 expected + QStringLiteral("; proces není členem skupiny dialout, které zařízení "
                                           "patří"));
    else
        QCOMPARE(line, expected);
}

namespace {

// Reads the master while the event loop runs (bytes a write left queued go out from
// there) until `expected` bytes have come or the time is up.
QByteArray drainMaster(Pty& pty, qsizetype expected)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += pty.readMaster(-1, 0);
            return got.size() >= expected;
        },
        20000);
    return got;
}

QString backendName(SerialBackend backend)
{
    return backend == SerialBackend::Native ? QStringLiteral("native") : QStringLiteral("qt");
}

} // namespace

void TstTCommPack::blockedWriteBoundedAndDeliveredInOrder_data()
{
    QTest::addColumn<int>("blockSize");
    // Whether a short write after the first incomplete one is still taken: only while no
    // more than WriteBufSize bytes are unsent.
    QTest::addColumn<bool>("tailTaken");
    QTest::newRow("frame-sized writes") << 2009 << true;
    QTest::newRow("one write larger than the line holds") << 256 * 1024 << false;
}

// The far end stops reading: a write the line cannot take returns -1 after the bounded
// wait, and nothing the component took is lost, cut or reordered: when the far end reads
// again, every byte comes, in the order written.
void TstTCommPack::blockedWriteBoundedAndDeliveredInOrder()
{
    QFETCH(int, blockSize);
    QFETCH(bool, tailTaken);
    Rig rig;
    QVERIFY(rig.open());
    QByteArray taken;
    int r = 0;
    for (int i = 0; i < 1000 && r != -1; ++i) {
        QByteArray block(blockSize, char('a' + i % 26));
        block[0] = char(i);
        r = rig.port.Write(block.constData(), int(block.size()));
        QVERIFY(r == -1 || r == blockSize);
        taken += block; // an incomplete write still goes out later
    }
    QCOMPARE(r, -1);
    QVERIFY(rig.port.IsOpen());
    const QByteArray tail("\x01tail\x02");
    QCOMPARE(rig.port.Write(tail.constData(), int(tail.size())), -1);
    if (tailTaken)
        taken += tail;

    const QByteArray received = drainMaster(rig.pty, taken.size());
    QCOMPARE(received.size(), taken.size());
    QVERIFY(received == taken);
    QVERIFY(rig.pty.readMaster(-1, 50).isEmpty());
    // The line drains again: a write completes at once.
    QCOMPARE(rig.port.Write("\x03", 1), 1);
    QCOMPARE(rig.pty.readMaster(1), QByteArray("\x03"));
}

void TstTCommPack::lineSettingsReachTheDevice_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<PortParity>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<PortStopBits>("stop");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("parOdd");
    QTest::addColumn<bool>("stickParity");
    QTest::newRow("9600 8N1") << 9600 << PortParity::None << 8 << PortStopBits::One << false
                              << false << false;
    QTest::newRow("19200 7E2") << 19200 << PortParity::Even << 7 << PortStopBits::Two << true
                               << false << false;
    // 1.5 stop bits are two on POSIX; 14400 and 256000 have no B constant.
    QTest::newRow("14400 8O1.5") << 14400 << PortParity::Odd << 8 << PortStopBits::OneAndHalf
                                 << true << true << false;
    QTest::newRow("256000 8M2") << 256000 << PortParity::Mark << 8 << PortStopBits::Two << true
                                << true << true;
    QTest::newRow("115200 8S1") << 115200 << PortParity::Space << 8 << PortStopBits::One << false
                                << false << true;
    QTest::newRow("50 8N2") << 50 << PortParity::None << 8 << PortStopBits::Two << true << false
                            << false;
    QTest::newRow("4000000 8N1") << 4000000 << PortParity::None << 8 << PortStopBits::One << false
                                 << false << false;
}

// What the device really holds, read back with tcgetattr: the line format stored before
// the open and the same set while open, raw mode without flow control, and the settings
// found at the open back after the close. (A pseudo-terminal always keeps 8 data bits
// and clears PARENB itself, so parity shows in PARODD and CMSPAR only.)
void TstTCommPack::lineSettingsReachTheDevice()
{
    QFETCH(int, baud);
    QFETCH(PortParity, parity);
    QFETCH(int, dataBits);
    QFETCH(PortStopBits, stop);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, parOdd);
    QFETCH(bool, stickParity);

    Pty pty;
    QVERIFY(pty.isValid());
    // Settings of another program before the open: 1200 baud, canonical mode with echo.
    termios before{};
    QCOMPARE(::tcgetattr(pty.slaveFd(), &before), 0);
    ::cfsetspeed(&before, B1200);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    QCOMPARE(::tcsetattr(pty.slaveFd(), TCSANOW, &before), 0);

    auto check = [&](const char* phase) {
        termios t{};
        QVERIFY2(::tcgetattr(pty.slaveFd(), &t) == 0, phase);
        QVERIFY2(ttyOutputSpeed(pty.slaveFd()) == baud, phase);
        QVERIFY2(bool(t.c_cflag & CSTOPB) == twoStopBits, phase);
        QVERIFY2(bool(t.c_cflag & PARODD) == parOdd, phase);
        QVERIFY2(bool(t.c_cflag & CMSPAR) == stickParity, phase);
        QVERIFY2((t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0, phase);
        QVERIFY2((t.c_oflag & OPOST) == 0, phase);
        QVERIFY2((t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)) == 0, phase);
        QVERIFY2((t.c_cflag & CRTSCTS) == 0, phase);
        QVERIFY2((t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL), phase);
        QVERIFY2(t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0, phase);
    };
    auto checkRestored = [&](const char* phase) {
        termios t{};
        QVERIFY2(::tcgetattr(pty.slaveFd(), &t) == 0, phase);
        QVERIFY2(::cfgetospeed(&t) == speed_t(B1200), phase);
        QVERIFY2((t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG), phase);
        QVERIFY2((t.c_iflag & (ICRNL | IXON)) == (ICRNL | IXON), phase);
    };

    {
        TCommPack port;
        port.setDeviceName(pty.slavePath());
        port.setBaudRate(baud);
        port.setParity(parity);
        port.setDatabits(dataBits);
        port.setStopbits(stop);
        openRetrying(port);
        check("stored, then opened");
        if (QTest::currentTestFailed())
            return;
        port.Close();
        checkRestored("closed after the open");
        if (QTest::currentTestFailed())
            return;
    }
    {
        TCommPack port;
        port.setDeviceName(pty.slavePath());
        openRetrying(port);
        port.setBaudRate(baud);
        // Even parity is PARENB alone, which a pseudo-terminal clears: a change that
        // changes nothing the device keeps may be refused by the system.
        if (parity != PortParity::Even)
            port.setParity(parity);
        port.setStopbits(stop);
        check("set while open");
        if (QTest::currentTestFailed())
            return;
        port.Close();
        checkRestored("closed after the setters");
    }
}

void TstTCommPack::exclusiveOpen_data()
{
    QTest::addColumn<SerialBackend>("holder");
    QTest::addColumn<SerialBackend>("other");
    for (SerialBackend holder : {SerialBackend::Native, SerialBackend::Qt})
        for (SerialBackend other : {SerialBackend::Native, SerialBackend::Qt})
            QTest::addRow("%s holds, %s opens", qPrintable(backendName(holder)),
                          qPrintable(backendName(other)))
                << holder << other;
}

// A device one component holds is refused to a second one, in the same process and as
// root too (the lock file does that; exclusive mode keeps other users off), whichever
// backend either uses, and however old the lock; the holder's line is left alone. After the close
// the device is free again and no longer in exclusive mode.
void TstTCommPack::exclusiveOpen()
{
    QFETCH(SerialBackend, holder);
    QFETCH(SerialBackend, other);
    Pty pty;
    QVERIFY(pty.isValid());
    TCommPack first(holder);
    QList<Frame> frames;
    QObject::connect(&first, &TComm::RxChar, &first, [&] { frames += first.readPackets(); });
    first.setDeviceName(pty.slavePath());
    openRetrying(first);
    int exclusive = -1;
    QCOMPARE(::ioctl(pty.slaveFd(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);

    TCommPack second(other);
    second.Set(pty.slavePath() + QStringLiteral(":1200,O,8,2"));
    const auto e = commErrorOf([&] { second.Open(); });
    QVERIFY(e);
    // QSerialPort tells a lock held by another only as a permission error.
    const int busy = other == SerialBackend::Native ? EBUSY : EACCES;
    QCOMPARE(e->message(),
             QStringLiteral("Error accessing specified device (Error: %1) ").arg(busy));
    QVERIFY(!second.IsOpen());
    // A lock is not taken over because it is old: its owner is still there.
    const QByteArray lockPath = QFile::encodeName(DeviceLock::pathFor(pty.slavePath()));
    const timeval longAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimes(lockPath.constData(), longAgo), 0);
    QVERIFY(commErrorOf([&] { second.Open(); }));
    QVERIFY(!second.IsOpen());

    QVERIFY(first.IsOpen());
    termios t{};
    QCOMPARE(::tcgetattr(pty.slaveFd(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
    QVERIFY(pty.writeMaster(encodeFrame(0x44, hex("0102EE"))));
    QTRY_COMPARE(frames.size(), 1);
    QCOMPARE(frames[0], (Frame{0x44, hex("0102EE")}));

    first.Close();
    QCOMPARE(::ioctl(pty.slaveFd(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    openRetrying(second);
    QVERIFY(second.IsOpen());
}

// A line hung up while a write is under way: the write fails with -1 rather than an
// exception, the port is closed from the event loop afterwards (not inside the write), and
// the loss is reported once although the read side notices it as well.
void TstTCommPack::lossNoticedByWriteReportedOnce()
{
    Rig rig;
    QVERIFY(rig.open());
    QSignalSpy lost(&rig.port, &TComm::deviceLost);
    rig.pty.closeMaster();
    const QByteArray frame = encodeFrame(0x10, hex("001600"));
    QCOMPARE(rig.port.Write(frame.constData(), int(frame.size())), -1);
    QVERIFY(rig.port.IsOpen());
    QCOMPARE(lost.size(), 0);
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!rig.port.IsOpen());
    QCOMPARE(lost.at(0).at(0).toString(),
             QStringLiteral("linka zavěšena (chyba 5: chyba vstupu/výstupu)"));
    QVERIFY(!lost.wait(300));
    QCOMPARE(lost.size(), 1);
}

void TstTCommPack::sameFramesWhateverTheSplit_data()
{
    QTest::addColumn<int>("piece"); // bytes per write of the far end; 0: all at once
    QTest::newRow("511") << 511;
    QTest::newRow("staging buffer") << int(TCommPack::StagingSize);
    QTest::newRow("staging buffer + 1") << int(TCommPack::StagingSize) + 1;
    QTest::newRow("read buffer") << TComm::ReadBufSize;
    QTest::newRow("read buffer + 1") << TComm::ReadBufSize + 1;
    QTest::newRow("all at once") << 0;
}

// However the far end's bytes are cut into reads (at the staging buffer's size, at the
// read buffer's, across frames and escapes), the same frames come out, in order.
void TstTCommPack::sameFramesWhateverTheSplit()
{
    QFETCH(int, piece);
    QList<Frame> sent;
    QByteArray wire;
    const QList<QByteArray> payloads = {hex("00"),
                                        QByteArray(2048, '\xEE'),
                                        QByteArray(),
                                        hex("EE23EEEE2300"),
                                        QByteArray(1500, '\x5A'),
                                        QByteArray(2047, '\x23'),
                                        hex("01020304"),
                                        QByteArray(700, '\xEE') + QByteArray(700, '\x00')};
    for (int i = 0; i < payloads.size(); ++i) {
        sent.append(Frame{uint8_t(0xEA + i), payloads[i]});
        wire += encodeFrame(uint8_t(0xEA + i), payloads[i]);
        wire += hex("00EE11"); // noise between frames
    }

    Rig rig;
    QVERIFY(rig.open());
    auto consumed = [&] {
        qsizetype sum = 0;
        for (int c : rig.counts)
            sum += c;
        return sum;
    };
    if (piece == 0) {
        QVERIFY(rig.pty.writeMaster(wire));
    } else {
        for (qsizetype at = 0; at < wire.size(); at += piece) {
            QVERIFY(rig.pty.writeMaster(wire.mid(at, piece)));
            const qsizetype written = std::min<qsizetype>(at + piece, wire.size());
            QVERIFY(QTest::qWaitFor([&] { return consumed() >= written; }, 5000));
        }
    }
    QTRY_COMPARE(rig.frames.size(), sent.size());
    QCOMPARE(rig.frames, sent);
    QCOMPARE(rig.port.rxState(), FrameReceiver::rsIdle);
}

// A receive handler that does not read: the component holds at most its read buffer, the
// system keeps the rest, and nothing is lost; every frame comes once the reader reads.
void TstTCommPack::unreadBytesWaitForTheReader()
{
    Pty pty;
    QVERIFY(pty.isValid());
    TCommPack port;
    QList<int> counts;
    QObject::connect(&port, &TComm::RxChar, &port, [&](int count) { counts.append(count); });
    port.setDeviceName(pty.slavePath());
    openRetrying(port);
    QList<Frame> sent;
    QByteArray wire;
    for (int i = 0; i < 5; ++i) {
        sent.append(Frame{uint8_t(i), QByteArray(2000, char(0xE0 + i))});
        wire += encodeFrame(sent.last().seq, sent.last().payload);
    }
    QVERIFY(wire.size() > 2 * TComm::ReadBufSize);
    QVERIFY(pty.writeMaster(wire));
    QTRY_VERIFY(!counts.isEmpty());

    QList<Frame> got;
    QTRY_COMPARE_WITH_TIMEOUT((got += port.readPackets(), got.size()), sent.size(), 10000);
    QCOMPARE(got, sent);
    for (int c : counts)
        QVERIFY2(c > 0 && c <= TComm::ReadBufSize, qPrintable(QString::number(c)));
}
