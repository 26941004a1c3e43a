#include "ui/portchoice.h"

#include <QTest>

namespace {
const QStringList ComEntries{"COM 1", "COM 2", "COM 3", "COM 4"};
}

class TstPortChoice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What the list offers and selects for a port text, and the text that a choice
    // gives back. choice -1 is OK with no entry chosen.
    void choices_data()
    {
        QTest::addColumn<QString>("portText");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("extraEntries"); // after the four COM entries
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("result");

        const QStringList none;
        QTest::newRow("COM2, COM 3 chosen")
            << "COM2:9600,N,8,1" << none << none << 1 << 2 << "COM3:9600,N,8,1";
        QTest::newRow("COM2, kept")
            << "COM2:9600,N,8,1" << none << none << 1 << 1 << "COM2:9600,N,8,1";
        QTest::newRow("COM1 to COM 4")
            << "COM1:19200,E,7,2" << none << none << 0 << 3 << "COM4:19200,E,7,2";
        QTest::newRow("lower case")
            << "com4:9600,N,8,1" << none << none << 3 << 0 << "com1:9600,N,8,1";
        // A COM port beyond the four is listed after them, but the index rule still
        // decides the first selection and what a COM entry writes.
        const QStringList com5{"COM5"};
        QTest::newRow("COM5 nothing chosen writes COM0")
            << "COM5:9600,N,8,1" << none << com5 << -1 << -1 << "COM0:9600,N,8,1";
        QTest::newRow("COM5 chosen from the list")
            << "COM5:9600,N,8,1" << none << com5 << -1 << 4 << "COM5:9600,N,8,1";
        QTest::newRow("COM0 below the list")
            << "COM0:9600,N,8,1" << none << QStringList{"COM0"} << -1 << 0 << "COM1:9600,N,8,1";
        QTest::newRow("only the fourth character: COM12 to COM32")
            << "COM12:9600,N,8,1" << none << QStringList{"COM12"} << 0 << 2 << "COM32:9600,N,8,1";
        QTest::newRow("no line settings") << "COM3" << none << none << 2 << 1 << "COM2";
        // After a COM choice the devices present stay on the list: the way back to an
        // adapter.
        const QStringList usb{"/dev/ttyUSB0"};
        QTest::newRow("COM text, a device present chosen")
            << "COM2:9600,N,8,1" << usb << usb << 1 << 4 << "/dev/ttyUSB0:9600,N,8,1";
        QTest::newRow("COM text, COM 1 chosen with devices present")
            << "COM2:9600,N,8,1" << usb << usb << 1 << 0 << "COM1:9600,N,8,1";
        QTest::newRow("COM5 and a device present")
            << "COM5:9600,N,8,1" << usb << (usb + com5) << -1 << 5 << "COM5:9600,N,8,1";

        // Device paths: the devices present and the current one follow the COM entries;
        // a choice replaces the whole device name and keeps the line settings.
        const QStringList present{"/dev/ttyS0", "/dev/ttyUSB0"};
        QTest::newRow("path, current present and kept")
            << "/dev/ttyUSB0:9600,N,8,1" << present << present << 5 << 5
            << "/dev/ttyUSB0:9600,N,8,1";
        QTest::newRow("path, COM 3 chosen")
            << "/dev/ttyUSB0:19200,E,7,1" << present << present << 5 << 2 << "COM3:19200,E,7,1";
        QTest::newRow("path, another device chosen")
            << "/dev/ttyUSB0:9600,N,8,1" << present << present << 5 << 4 << "/dev/ttyS0:9600,N,8,1";
        QTest::newRow("relative path, not present, listed last")
            << "./p2:9600,N,8,1" << present << (present + QStringList{"./p2"}) << 6 << 6
            << "./p2:9600,N,8,1";
        QTest::newRow("relative path, COM 1 chosen")
            << "./p2:9600,N,8,1" << none << QStringList{"./p2"} << 4 << 0 << "COM1:9600,N,8,1";
        // "COM" alone: its fourth character is the colon, which the rule would overwrite.
        QTest::newRow("bare COM device")
            << "COM:9600,N,8,1" << none << QStringList{"COM"} << 4 << 1 << "COM2:9600,N,8,1";
        QTest::newRow("path without line settings")
            << "/dev/ttyACM0" << none << QStringList{"/dev/ttyACM0"} << 4 << 3 << "COM4";
    }
    void choices()
    {
        QFETCH(QString, portText);
        QFETCH(QStringList, present);
        QFETCH(QStringList, extraEntries);
        QFETCH(int, initial);
        QFETCH(int, choice);
        QFETCH(QString, result);

        const std::optional<PortChoice> c = PortChoice::forPortText(portText, present);
        QVERIFY(c);
        QCOMPARE(c->entries(), ComEntries + extraEntries);
        QCOMPARE(c->initialIndex(), initial);
        QCOMPARE(c->portTextFor(choice), result);
    }

    // A text without a fourth character is refused: there is nothing to choose from.
    void shortTextRefused_data()
    {
        QTest::addColumn<QString>("portText");
        QTest::newRow("empty") << "";
        QTest::newRow("three characters") << "COM";
        QTest::newRow("device and colon") << "p:9";
    }
    void shortTextRefused()
    {
        QFETCH(QString, portText);
        QVERIFY(!PortChoice::forPortText(portText, {"/dev/ttyS0"}));
    }
};

QTEST_APPLESS_MAIN(TstPortChoice)
#include "tst_portchoice.moc"
