#include "link/termiosline.h"

#include <QTest>

#include <set>

// The line format as termios flags, on a bare termios structure: no device needed.
class TestTermiosLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every row names a distinct constant the C library accepts, in rising order: a row
    // copied with the wrong constant shows as a repeat or a refusal.
    void standardSpeedsAreDistinctAndAccepted()
    {
        std::set<speed_t> codes;
        int previous = 0;
        for (const StandardSpeed& s : standardSpeeds()) {
            QVERIFY2(s.baud > previous, qPrintable(QString::number(s.baud)));
            previous = s.baud;
            QVERIFY2(codes.insert(s.code).second, qPrintable(QString::number(s.baud)));
            termios t{};
            QVERIFY2(::cfsetspeed(&t, s.code) == 0, qPrintable(QString::number(s.baud)));
        }
    }

    void speed_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("standard");
        QTest::newRow("300") << 300 << true;
        QTest::newRow("9600, the default") << 9600 << true;
        QTest::newRow("19200") << 19200 << true;
        QTest::newRow("115200") << 115200 << true;
        QTest::newRow("230400") << 230400 << true;
        QTest::newRow("14400 (no constant)") << 14400 << false;
        QTest::newRow("250000 (no constant)") << 250000 << false;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("negative") << -9600 << false;
    }
    // A standard rate goes into both directions; any other one is left to the kernel's
    // own call (Linux), and the structure keeps its rate.
    void speed()
    {
        QFETCH(int, baud);
        QFETCH(bool, standard);
        termios t{};
        QVERIFY(::cfsetspeed(&t, B1200) == 0);
        const bool put = putSpeed(t, baud);
#ifdef __linux__
        QCOMPARE(put, standard);
#endif
        if (standard) {
            QVERIFY(put);
            QCOMPARE(standardSpeed(baud), ::cfgetospeed(&t));
            QCOMPARE(::cfgetispeed(&t), ::cfgetospeed(&t));
        } else {
            QCOMPARE(standardSpeed(baud), speed_t(0));
#ifdef __linux__
            QCOMPARE(::cfgetospeed(&t), speed_t(B1200));
#endif
        }
    }

    void format_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<PortParity>("parity");
        QTest::addColumn<PortStopBits>("stop");
        QTest::addColumn<tcflag_t>("size");
        QTest::addColumn<tcflag_t>("parityFlags"); // of PARENB, PARODD (and CMSPAR)
        QTest::addColumn<bool>("twoStopBits");

        QTest::newRow("8N1") << 8 << PortParity::None << PortStopBits::One << tcflag_t(CS8)
                             << tcflag_t(0) << false;
        QTest::newRow("7E1") << 7 << PortParity::Even << PortStopBits::One << tcflag_t(CS7)
                             << tcflag_t(PARENB) << false;
        QTest::newRow("7O2") << 7 << PortParity::Odd << PortStopBits::Two << tcflag_t(CS7)
                             << tcflag_t(PARENB | PARODD) << true;
        QTest::newRow("6N2") << 6 << PortParity::None << PortStopBits::Two << tcflag_t(CS6)
                             << tcflag_t(0) << true;
        // 1.5 stop bits are sent as two.
        QTest::newRow("5N1.5") << 5 << PortParity::None << PortStopBits::OneAndHalf << tcflag_t(CS5)
                               << tcflag_t(0) << true;
        // A size the line cannot have is taken as 8.
        QTest::newRow("9 bits") << 9 << PortParity::None << PortStopBits::One << tcflag_t(CS8)
                                << tcflag_t(0) << false;
#ifdef CMSPAR
        QTest::newRow("8M1") << 8 << PortParity::Mark << PortStopBits::One << tcflag_t(CS8)
                             << tcflag_t(PARENB | CMSPAR | PARODD) << false;
        QTest::newRow("8S1") << 8 << PortParity::Space << PortStopBits::One << tcflag_t(CS8)
                             << tcflag_t(PARENB | CMSPAR) << false;
#endif
    }
    // Each setting replaces the one before it, whatever the structure held: the format is
    // put over the settings the device had, as the open and the setters do.
    void format()
    {
        QFETCH(int, bits);
        QFETCH(PortParity, parity);
        QFETCH(PortStopBits, stop);
        QFETCH(tcflag_t, size);
        QFETCH(tcflag_t, parityFlags);
        QFETCH(bool, twoStopBits);

        tcflag_t parityMask = PARENB | PARODD;
#ifdef CMSPAR
        parityMask |= CMSPAR;
#endif
        for (const tcflag_t before : {tcflag_t(0), tcflag_t(CSIZE | CSTOPB | parityMask)}) {
            termios t{};
            t.c_cflag = before;
            t.c_iflag = INPCK | PARMRK;
            putRaw(t);
            putDataBits(t, bits);
            putParity(t, parity);
            putStopBits(t, stop);
            QCOMPARE(t.c_cflag & CSIZE, size);
            QCOMPARE(t.c_cflag & parityMask, parityFlags);
            QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
            // A character with a parity error is dropped, never marked or passed on.
            QCOMPARE(t.c_iflag & (IGNPAR | INPCK | PARMRK), tcflag_t(IGNPAR));
        }
    }

    // Raw mode: nothing is translated or echoed, the receiver is on, the modem lines and
    // flow control play no part, and a read returns what is there at once.
    void raw()
    {
        termios t{};
        t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
#ifdef CRTSCTS
        t.c_cflag = CRTSCTS;
#endif
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 5;
        putRaw(t);
        QCOMPARE(t.c_iflag & (ICRNL | IXON | IXOFF | IXANY | ISTRIP), tcflag_t(0));
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
#ifdef CRTSCTS
        QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
#endif
        QCOMPARE(int(t.c_cc[VMIN]), 0);
        QCOMPARE(int(t.c_cc[VTIME]), 0);
    }
};

QTEST_GUILESS_MAIN(TestTermiosLine)
#include "tst_termiosline.moc"
