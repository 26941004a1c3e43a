#include "dialogtesting.h"
#include "link/framecodec.h"
#include "link/packetsender.h"
#include "ui/settingsmenu.h"
#include "ui/tfsetport.h"

#include <QPushButton>

using namespace sarvik::test;

namespace {
constexpr int Slow = 15000;
const QByteArray NumbersQuery("\x00\x0e\x00", 3);
const QByteArray NumbersReply("\x00\x0e\x00\x02\x0a\x00", 6);
const QStringList ComEntries{"COM 1", "COM 2", "COM 3", "COM 4"};

TFSetPort* openPort(DialogEngine& e)
{
    SettingsMenu::openPortSettings(*e.agent, nullptr);
    TFSetPort* dialog = openedDialog<TFSetPort>();
    return activate(dialog) ? dialog : nullptr;
}

QStringList entriesOf(const QComboBox* combo)
{
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// Answers the engine's first numbers query on the pty, so that the TRAP polling runs.
bool loadNumbers(DialogEngine& e)
{
    QByteArray wire;
    const QByteArray query = encodeFrame(1, NumbersQuery);
    if (!QTest::qWaitFor(
            [&] {
                wire += e.pty.readMaster(-1, 0);
                return wire.contains(query);
            },
            Slow))
        return false;
    e.pty.writeMaster(encodeFrame(1, NumbersReply));
    return QTest::qWaitFor([&] { return e.agent->schedule().trapPoll().isActive(); }, Slow);
}

const QByteArray PtyIni = "[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=20\r\n"
                          "TrapInterval=100000\r\nANInterval=100000\r\n";
} // namespace

class TstTFSetPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The list and its first selection for a port text, and the text OK hands back.
    void choiceOnTheList_data()
    {
        QTest::addColumn<QString>("portText");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("chosen"); // empty: the user chooses nothing
        QTest::addColumn<QString>("result");
        QTest::newRow("COM2 to COM 3") << "COM2:9600,N,8,1"
                                       << "COM 2"
                                       << "COM 3"
                                       << "COM3:9600,N,8,1";
        QTest::newRow("COM5, nothing chosen: COM0") << "COM5:9600,N,8,1"
                                                    << ""
                                                    << ""
                                                    << "COM0:9600,N,8,1";
        QTest::newRow("COM12 to COM 3: COM32") << "COM12:9600,N,8,1"
                                               << "COM 1"
                                               << "COM 3"
                                               << "COM32:9600,N,8,1";
        QTest::newRow("device path, COM 3 chosen") << "/dev/ttyUSB0:19200,E,7,1"
                                                   << "/dev/ttyUSB0"
                                                   << "COM 3"
                                                   << "COM3:19200,E,7,1";
        QTest::newRow("device path kept") << "/dev/ttyUSB0:19200,E,7,1"
                                          << "/dev/ttyUSB0"
                                          << ""
                                          << "/dev/ttyUSB0:19200,E,7,1";
    }
    void choiceOnTheList()
    {
        QFETCH(QString, portText);
        QFETCH(QString, selected);
        QFETCH(QString, chosen);
        QFETCH(QString, result);
        const std::optional<PortChoice> choice = PortChoice::forPortText(portText, {});
        QVERIFY(choice);
        TFSetPort d(*choice, nullptr);
        d.open();
        QVERIFY(activate(&d));
        QCOMPARE(entriesOf(d.ComboBox1).mid(0, 4), ComEntries);
        QCOMPARE(d.ComboBox1->currentText(), selected);
        if (!chosen.isEmpty())
            QVERIFY(chooseEntry(d.ComboBox1, chosen));
        press(d.BitBtn1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.values(), result);
    }

    // Choosing "COM 1" for an adapter does not lose the adapter: the next opening of the
    // dialog, on the port text that choice gave, still lists the devices present, and
    // choosing the adapter there gives back its path with the line settings.
    void listAfterComChoice()
    {
        const QStringList present{"/dev/ttyS0", "/dev/ttyUSB0"};
        auto first = PortChoice::forPortText("/dev/ttyUSB0:19200,E,7,1", present);
        QVERIFY(first);
        TFSetPort d1(*first, nullptr);
        d1.open();
        QVERIFY(activate(&d1));
        QVERIFY(chooseEntry(d1.ComboBox1, "COM 1"));
        QTest::keyClick(d1.ComboBox1, Qt::Key_Return);
        QCOMPARE(d1.result(), int(QDialog::Accepted));
        QCOMPARE(d1.values(), "COM1:19200,E,7,1");

        auto second = PortChoice::forPortText(d1.values(), present);
        QVERIFY(second);
        TFSetPort d2(*second, nullptr);
        d2.open();
        QVERIFY(activate(&d2));
        QCOMPARE(entriesOf(d2.ComboBox1), ComEntries + present);
        QCOMPARE(d2.ComboBox1->currentText(), "COM 1");
        QVERIFY(chooseEntry(d2.ComboBox1, "/dev/ttyUSB0"));
        QTest::keyClick(d2.ComboBox1, Qt::Key_Return);
        QCOMPARE(d2.result(), int(QDialog::Accepted));
        QCOMPARE(d2.values(), "/dev/ttyUSB0:19200,E,7,1");
    }

    // The device in force is selected; OK reopens it as it is: the file keeps its text,
    // the numbers are asked for anew, the error count and an outage are cleared.
    void samePortReopensAndReloadsNumbers()
    {
        // Two time-outs of a tick each make an outage; its pause lasts 600 ticks. The
        // exchange never answers the numbers query.
        DialogEngine e(PtyIni + "MaxTick=1\r\nMaxError=2\r\n");
        QVERIFY(e.pty.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(e.agent->link().state(), LinkState::Unreachable, Slow);
        QCOMPARE(e.agent->link().errorCount(), 2);
        const QByteArray file = e.ini();
        TFSetPort* d = openPort(e);
        QVERIFY(d);
        QCOMPARE(d->ComboBox1->currentText(), e.pty.slavePath());
        const uint8_t seq = e.agent->sender().PacketCounter();
        press(d->BitBtn1);

        QVERIFY(e.agent->port().isOpen());
        QCOMPARE(e.agent->portText(), e.pty.slavePath() + QStringLiteral(":9600,N,8,1"));
        QCOMPARE(e.ini(), file);
        QCOMPARE(e.agent->link().state(), LinkState::Idle);
        QCOMPARE(e.agent->link().errorCount(), 0);
        QVERIFY(!e.agent->schedule().trapPoll().isActive());
        QByteArray wire;
        QTRY_VERIFY_WITH_TIMEOUT(
            (wire += e.pty.readMaster(-1, 0)).contains(encodeFrame(seq, NumbersQuery)), Slow);
        QVERIFY(e.errors.isEmpty());
    }

    void cancelChangesNothing_data() { addCancelRows(); }
    void cancelChangesNothing()
    {
        QFETCH(bool, escape);
        DialogEngine e(PtyIni);
        QVERIFY(loadNumbers(e));
        const QByteArray file = e.ini();
        const QString portText = e.agent->portText();
        TFSetPort* d = openPort(e);
        QVERIFY(d);
        QVERIFY(chooseEntry(d->ComboBox1, QStringLiteral("COM 3")));
        cancelDialog(escape, d->ComboBox1, d->BitBtn2);
        QVERIFY(!d->isVisible());
        QCOMPARE(e.agent->portText(), portText);
        QCOMPARE(e.ini(), file);
        QVERIFY(e.agent->port().isOpen());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
    }

    // COM5 has no entry; OK without a choice writes COM0, which does not open. The main
    // tick is off, so that nothing is ever written to a device COM5 may name here.
    void com5WithoutChoiceWritesCom0()
    {
        DialogEngine e("[Set]\r\nPort=COM5:9600,N,8,1\r\n[Timer]\r\nInterval=0\r\n");
        TFSetPort* d = openPort(e);
        QVERIFY(d);
        QCOMPARE(d->ComboBox1->currentIndex(), -1);
        press(d->BitBtn1);
        QCOMPARE(e.agent->log().status(), QStringLiteral("Nevhodný COM"));
        QCOMPARE(e.agent->portText(), QStringLiteral("COM0:9600,N,8,1"));
        QVERIFY(!e.agent->port().isOpen());
        QCOMPARE(e.ini(), QByteArray("[Set]\r\nPort=COM0:9600,N,8,1\r\n[Timer]\r\nInterval=0\r\n"));
    }

    // A port text without a fourth character: no dialog, a status line that says why,
    // nothing else changed.
    void shortPortTextRefused_data()
    {
        QTest::addColumn<QByteArray>("portText");
        QTest::newRow("three characters") << QByteArray("CO:");
        QTest::newRow("device and colon") << QByteArray("x:9");
    }
    void shortPortTextRefused()
    {
        QFETCH(QByteArray, portText);
        DialogEngine e("[Set]\r\nPort=" + portText + "\r\n[Timer]\r\nInterval=0\r\n");
        const QByteArray file = e.ini();
        SettingsMenu::openPortSettings(*e.agent, nullptr);
        QCOMPARE(e.agent->log().status(), QStringLiteral("Neplatný text portu"));
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TFSetPort*>(w));
        QCOMPARE(e.agent->portText(), QString::fromLatin1(portText));
        QCOMPARE(e.ini(), file);
    }
};

QTEST_MAIN(TstTFSetPort)
#include "tst_tfsetport.moc"
