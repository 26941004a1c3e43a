/*
 * Tests the trap settings dialog opened through SettingsMenu over a DialogEngine built from a
 * configuration text. The tests cover how the stored TypAdresyPrijemce code is shown in ComboBox1,
 * what pressing BitBtn2 puts in force on the agent and writes to the [Trapy] section, that
 * cancelling changes neither, the 100-character limit of the edits and the shorter fields behind
 * them, and that the next outage uses the confirmed values without a restart. Each test builds its
 * own configuration starting with NoPort, opens the dialog through openTraps, edits it and then
 * checks trapSettings() and ini().
 */
#include "dialogtesting.h"
#include "mail/agentvxdouble.h"
#include "ui/bytelineedit.h"
#include "ui/settingsmenu.h"
#include "ui/tfsettrap.h"

#include <QPushButton>

using namespace sarvik::test;

namespace {
// Milliseconds that the outage test waits for its error line.
constexpr int Slow = 15000;
// Configuration prefix shared by the tests; the port it names stays closed, so the outage test can
// open a real one only after the dialog's OK.
const QByteArray NoPort = "[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n";

// Returns null when the dialog cannot be activated, so each caller's QVERIFY(d) fails rather than
// dereferencing it.
TFSetTrap* openTraps(DialogEngine& e)
{
    SettingsMenu::openTrapSettings(*e.agent, nullptr);
    TFSetTrap* dialog = openedDialog<TFSetTrap>();
    return activate(dialog) ? dialog : nullptr;
}
} // namespace

class TstTFSetTrap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The list shows the stored code's item (none for a code it does not offer); OK
    // without a choice keeps the stored code.
    void storedCodeShownAndKept_data()
    {
        // Each row gives the raw stored value, the text the combo must show, and the value that
        // must be in force and in the file after OK.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("V") << QByteArray("V") << "Mail602-vnější" << QByteArray("V");
        QTest::newRow("L") << QByteArray("L") << "Mail602-lokální" << QByteArray("L");
        QTest::newRow("Q") << QByteArray("Q") << "Sms" << QByteArray("Q");
        QTest::newRow("Z") << QByteArray("Z") << "Zmodem" << QByteArray("Z");
        // Only the first byte of a longer stored value counts: "Internet" selects the Internet
        // item and is written back as "I".
        QTest::newRow("Internet, first letter")
            << QByteArray("Internet") << "Internet" << QByteArray("I");
        // An empty stored type selects the "--------" item and is written back empty.
        QTest::newRow("empty") << QByteArray() << "--------" << QByteArray();
        // A code that no item offers leaves the combo with no current item and an empty text, yet
        // OK still keeps F.
        QTest::newRow("F, not offered, kept") << QByteArray("F") << "" << QByteArray("F");
    }
    void storedCodeShownAndKept()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        QFETCH(QByteArray, written);
        DialogEngine e(NoPort + "[Trapy]\r\nTypAdresyPrijemce=" + stored + "\r\n");
        TFSetTrap* d = openTraps(e);
        QVERIFY(d);
        QCOMPARE(d->ComboBox1->currentText(), shown);
        // The index is negative exactly when the expected text is empty, which is only the F row.
        QCOMPARE(d->ComboBox1->currentIndex() < 0, shown.isEmpty());
        press(d->BitBtn2);
        // The field holds a single byte: 0 for an empty code, otherwise its first byte, e.g. 'I'
        // for the Internet row.
        QCOMPARE(e.agent->trapSettings().TypAdresyPrijemce,
                 uint8_t(written.isEmpty() ? 0 : written.front()));
        QVERIFY(e.ini().contains("[Trapy]\r\nTypAdresyPrijemce=" + written + "\r\n"));
    }

    // The six items with their codes; the values are in force at once and written in
    // their order; "--------" writes an empty type.
    void okStoresAndWritesInOrder_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("--------") << "--------" << QByteArray();
        QTest::newRow("Internet") << "Internet" << QByteArray("I");
        QTest::newRow("Sms") << "Sms" << QByteArray("Q");
        QTest::newRow("Mail602-vnější") << "Mail602-vnější" << QByteArray("V");
        QTest::newRow("Mail602-lokální") << "Mail602-lokální" << QByteArray("L");
        QTest::newRow("Zmodem") << "Zmodem" << QByteArray("Z");
    }
    void okStoresAndWritesInOrder()
    {
        QFETCH(QString, item);
        QFETCH(QByteArray, code);
        DialogEngine e(NoPort);
        TFSetTrap* d = openTraps(e);
        QVERIFY(d);
        // The combo must offer exactly the six items of the data rows.
        QCOMPARE(d->ComboBox1->count(), 6);
        typeInto(d->MaskEdit3, QStringLiteral("dispečink"));
        QVERIFY(chooseEntry(d->ComboBox1, item));
        typeInto(d->MaskEdit4, QStringLiteral("Ústředna"));
        typeInto(d->MaskEdit2, QStringLiteral("Linka mimo provoz"));
        typeInto(d->MaskEdit1, QStringLiteral("Linka opět v provozu"));
        press(d->BitBtn2);

        // Each accented letter is expected as a single byte, as the escapes show.
        TrapSettings expected;
        expected.AdresaPrijemce = "dispe\xe8ink";
        expected.TypAdresyPrijemce = code.isEmpty() ? 0 : uint8_t(code.front());
        // The literal is split because 'e' is a hex digit: "\xf8edna" would be read as one long
        // escape.
        expected.Subject = "\xdast\xf8"
                           "edna";
        expected.ZpravaComOff = "Linka mimo provoz";
        expected.ZpravaComOn = "Linka op\xect v provozu";
        QCOMPARE(e.agent->trapSettings(), expected);
        // The whole file must equal its part before [Trapy], unchanged, followed by the section in
        // a fixed key order, with ZpravaComOn before ZpravaComOff whatever order they were typed
        // in; "--------" leaves TypAdresyPrijemce= empty.
        QCOMPARE(e.ini(),
                 e.ini().left(e.ini().indexOf("[Trapy]")) +
                     "[Trapy]\r\nAdresaPrijemce=dispe\xe8ink\r\nTypAdresyPrijemce=" + code +
                     "\r\nSubject=\xdast\xf8"
                     "edna\r\nZpravaComOn=Linka op\xect v provozu\r\n"
                     "ZpravaComOff=Linka mimo provoz\r\n");
    }

    // The rows give the escape column: one cancels with the Escape key, the other with the cancel
    // button.
    void cancelChangesNothing_data() { addCancelRows(); }
    void cancelChangesNothing()
    {
        QFETCH(bool, escape);
        // Every trap key is stored, so a change to any of them would show in the comparisons
        // below.
        DialogEngine e(NoPort + "[Trapy]\r\nAdresaPrijemce=dispecink\r\nTypAdresyPrijemce=L\r\n"
                                "Subject=Ustredna\r\nZpravaComOn=zpet\r\nZpravaComOff=pryc\r\n");
        const TrapSettings before = e.agent->trapSettings();
        const QByteArray file = e.ini();
        TFSetTrap* d = openTraps(e);
        QVERIFY(d);
        typeInto(d->MaskEdit3, QStringLiteral("jinam"));
        QVERIFY(chooseEntry(d->ComboBox1, QStringLiteral("Sms")));
        typeInto(d->MaskEdit4, QStringLiteral("jiný"));
        // Emptying the outage text is one of the edits that the cancel must discard.
        typeInto(d->MaskEdit2, QString());
        typeInto(d->MaskEdit1, QStringLiteral("jinak"));
        cancelDialog(escape, d->MaskEdit1, d->BitBtn1);
        QVERIFY(!d->isVisible());
        // Both the settings in force and the file bytes must match their state before the dialog
        // opened.
        QCOMPARE(e.agent->trapSettings(), before);
        QCOMPARE(e.ini(), file);
    }

    // The edits take 100 characters; the fields behind three of them hold 99, and the
    // text is cut to its field, in force and in the file; the outage text holds all 100.
    void hundredCharacterTexts()
    {
        DialogEngine e(NoPort);
        TFSetTrap* d = openTraps(e);
        QVERIFY(d);
        for (ByteLineEdit* edit : {d->MaskEdit1, d->MaskEdit2, d->MaskEdit3, d->MaskEdit4}) {
            // One more character than the edit takes, so the cut-off to 100 is checked.
            typeInto(edit, QString(101, u'x'));
            QCOMPARE(edit->text().size(), 100);
        }
        press(d->BitBtn2);
        const TrapSettings s = e.agent->trapSettings();
        // Three fields hold at most 99 bytes, so their 100-character texts lose the last
        // character; ZpravaComOff keeps all 100.
        QCOMPARE(s.AdresaPrijemce, QByteArray(99, 'x'));
        QCOMPARE(s.Subject, QByteArray(99, 'x'));
        QCOMPARE(s.ZpravaComOn, QByteArray(99, 'x'));
        QCOMPARE(s.ZpravaComOff, QByteArray(100, 'x'));
        QVERIFY(e.ini().contains("\r\nSubject=" + QByteArray(99, 'x') + "\r\n"));
        QVERIFY(e.ini().contains("\r\nZpravaComOff=" + QByteArray(100, 'x') + "\r\n"));
    }

    // The next outage, with no restart, already uses what the dialog confirmed: an
    // emptied outage text sends nothing, a 60-character subject goes out whole.
    void nextOutageUsesTheNewValues_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("outageText");
        QTest::addColumn<QList<QByteArray>>("calls");
        // An emptied outage text must lead to no library call at all.
        QTest::newRow("outage text emptied") << "Ustredna"
                                             << "" << QList<QByteArray>{};
        // The 76 is the byte of the stored type code 'L'; the subject goes out with all 60
        // characters.
        QTest::newRow("60-character subject")
            << QString(60, u's') << "Linka mimo provoz"
            << QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|" + QByteArray(60, 's') +
                                 "|Linka mimo provoz|1)"};
    }
    void nextOutageUsesTheNewValues()
    {
        QFETCH(QString, subject);
        QFETCH(QString, outageText);
        QFETCH(QList<QByteArray>, calls);
        AgentvxDouble lib;
        QVERIFY(lib.isValid());
        // The stored Subject "stary" and the outage text must both be replaced by what the dialog
        // confirms.
        DialogEngine e("[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n[Timer]\r\nInterval=20\r\n"
                       "MaxTick=1\r\nMaxError=1\r\n[Trapy]\r\nAdresaPrijemce=dispecink\r\n"
                       "TypAdresyPrijemce=L\r\nSubject=stary\r\nZpravaComOff=Ustredna mlci\r\n",
                       lib.path());
        QVERIFY(e.pty.isValid());
        // The mail library must be initialised before the dialog opens.
        QVERIFY(e.lines.contains("-OK- Inicializace Mail602"));
        // The outage must not come before the dialog's OK: with the port closed until then,
        // no tick counts.
        lib.reset();

        TFSetTrap* d = openTraps(e);
        QVERIFY(d);
        typeInto(d->MaskEdit4, subject);
        typeInto(d->MaskEdit2, outageText);
        press(d->BitBtn2);
        // The port opens only here, after OK, so the first outage can see only the confirmed
        // values.
        QVERIFY(e.agent->applyPortText(e.pty.slavePath() + QStringLiteral(":9600,N,8,1")));

        QTRY_VERIFY_WITH_TIMEOUT(e.lines.contains("!Err Ústředna není dostupná"), Slow);
        // Since the reset, the library must have received exactly the expected calls; the
        // emptied-text row expects none.
        QCOMPARE(lib.calls(), calls);
        // Each library call shows up as one log line containing "Mail ".
        QCOMPARE(e.lines.filter(QStringLiteral("Mail ")).size(), calls.size());
    }
};

QTEST_MAIN(TstTFSetTrap)
#include "tst_tfsettrap.moc"
