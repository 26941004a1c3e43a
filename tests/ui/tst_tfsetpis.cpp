#include "dialogtesting.h"
#include "link/packetsender.h"
#include "ui/settingsmenu.h"
#include "ui/tfsetpis.h"

#include <QCheckBox>
#include <QPushButton>

using namespace sarvik::test;

namespace {
constexpr int Slow = 15000;
// Com_In off and TCP/IP_Out on, unlike their defaults; Extent on.
const QByteArray Stored = "[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n[Log]\r\nExtent=1\r\nCom_In=0\r\n"
                          "TCP/IP_Out=1\r\n";

TFSetPis* openLog(DialogEngine& e)
{
    SettingsMenu::openLogSettings(*e.agent, nullptr);
    TFSetPis* dialog = openedDialog<TFSetPis>();
    return activate(dialog) ? dialog : nullptr;
}

QByteArray logSection(const LogSwitches& s)
{
    auto b = [](bool on) { return on ? QByteArray("1") : QByteArray("0"); };
    return "Com_In=" + b(s.Com_In) + "\r\nTCP/IP_Out=" + b(s.TcpIp_Out) +
           "\r\nCom_PureIn=" + b(s.Com_PureIn) + "\r\nCom_Out=" + b(s.Com_Out) +
           "\r\nCom_LocOut=" + b(s.Com_LocOut) + "\r\nTCP/IP_In=" + b(s.TcpIp_In) + "\r\n";
}
} // namespace

class TstTFSetPis : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each box shows its live switch, and OK with that one box changed changes that
    // switch alone, in force and in the file (keys in place, the missing ones added in
    // their order); Extent stays.
    void eachBoxSetsItsSwitch_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool LogSwitches::*>("sw");
        QTest::newRow("Com_In") << "CheckBox1"
                                << "Příjmy dat" << &LogSwitches::Com_In;
        QTest::newRow("Com_PureIn") << "CheckBox6"
                                    << "Příjmy prázdné" << &LogSwitches::Com_PureIn;
        QTest::newRow("Com_Out") << "CheckBox2"
                                 << "Výstupy dat z TCP/IP" << &LogSwitches::Com_Out;
        QTest::newRow("Com_LocOut") << "CheckBox5"
                                    << "Výstupy lokálních dat" << &LogSwitches::Com_LocOut;
        QTest::newRow("TCP/IP_In") << "CheckBox3"
                                   << "Příjmy" << &LogSwitches::TcpIp_In;
        QTest::newRow("TCP/IP_Out") << "CheckBox4"
                                    << "Výstupy" << &LogSwitches::TcpIp_Out;
    }
    void eachBoxSetsItsSwitch()
    {
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(bool LogSwitches::*, sw);
        DialogEngine e(Stored);
        LogSwitches expected = e.agent->logSwitches();
        QVERIFY(expected.Extent);
        TFSetPis* d = openLog(e);
        QVERIFY(d);
        auto* check = d->findChild<QCheckBox*>(box);
        QVERIFY(check);
        QCOMPARE(check->text(), caption);
        QCOMPARE(check->isChecked(), expected.*sw);

        check->setFocus();
        QTest::keyClick(check, Qt::Key_Space);
        press(d->BitBtn1);

        expected.*sw = !(expected.*sw);
        QCOMPARE(e.agent->logSwitches(), expected);
        QCOMPARE(e.ini(), QByteArray("[Set]\r\nPort=") + e.noPort().toLocal8Bit() +
                              ":9600,N,8,1\r\n[Log]\r\nExtent=1\r\n" + logSection(expected));
    }

    void cancelChangesNothing_data() { addCancelRows(); }
    void cancelChangesNothing()
    {
        QFETCH(bool, escape);
        DialogEngine e(Stored);
        const LogSwitches before = e.agent->logSwitches();
        const QByteArray file = e.ini();
        TFSetPis* d = openLog(e);
        QVERIFY(d);
        for (QCheckBox* box : d->findChildren<QCheckBox*>())
            QTest::mouseClick(box, Qt::LeftButton);
        cancelDialog(escape, d->CheckBox1, d->BitBtn2);
        QVERIFY(!d->isVisible());
        QCOMPARE(e.agent->logSwitches(), before);
        QCOMPARE(e.ini(), file);
    }

    // OK without changes writes the six keys again; a file that went missing is
    // created with just the Log section.
    void okWithoutChangesRewritesTheSixKeys()
    {
        DialogEngine e("[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n");
        QVERIFY(QFile::remove(e.iniPath));
        TFSetPis* d = openLog(e);
        QVERIFY(d);
        press(d->BitBtn1);
        const QByteArray created = "[Log]\r\nCom_In=1\r\nCom_PureIn=1\r\nCom_Out=0\r\n"
                                   "Com_LocOut=0\r\nTCP/IP_In=1\r\nTCP/IP_Out=0\r\n";
        QCOMPARE(e.ini(), created);

        d = openLog(e);
        QVERIFY(d);
        press(d->BitBtn1);
        QCOMPARE(e.ini(), created);
        QVERIFY(e.errors.isEmpty());
    }

    // With "Výstupy lokálních dat" switched on, the very next packet written to the
    // exchange is logged.
    void comLocOutLogsTheNextPacket()
    {
        DialogEngine e("[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=20\r\nMaxTick=2\r\n"
                       "MaxError=1000\r\n");
        QVERIFY(e.pty.isValid());
        QVERIFY(e.agent->port().isOpen());
        // Packets go out (the numbers query, again and again: nobody answers), unlogged.
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->sender().PacketCounter() > 2, Slow);
        QVERIFY(e.lines.filter(QStringLiteral(">COM")).isEmpty());

        int loggedAs = -1; // the sequence number the first logged packet is written with
        QObject::connect(&e.agent->log(), &EventLog::lineWritten, [&](const QString& line) {
            if (loggedAs < 0 && line.mid(10).startsWith(QStringLiteral(">COM")))
                loggedAs = e.agent->sender().PacketCounter();
        });
        TFSetPis* d = openLog(e);
        QVERIFY(d);
        QTest::mouseClick(d->CheckBox5, Qt::LeftButton);
        const int next = e.agent->sender().PacketCounter();
        press(d->BitBtn1);

        QTRY_VERIFY_WITH_TIMEOUT(loggedAs >= 0, Slow);
        QCOMPARE(loggedAs, next);
        QVERIFY(e.lines.contains(QStringLiteral(">COM Načtení čísel vnitřních linek")));
    }
};

QTEST_MAIN(TstTFSetPis)
#include "tst_tfsetpis.moc"
