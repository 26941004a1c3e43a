/*
 * Drives the main window's settings menu from the keyboard against a running engine and checks
 * what each settings dialog shows and writes. pickSettingsItem opens the menu with Alt+S and
 * presses the item's key. openedDialog then polls the window's children for the visible dialog,
 * and okButton finds the default button that the test presses as OK. Each row compares the ini
 * file after OK with the file as it was before the menu opened. cleanup closes any popup that a
 * failed row leaves open, so the next Alt+S starts from a closed menu.
 */
#include "dialogtesting.h"
#include "link/packetsender.h"
#include "ui/helpwindow.h"
#include "ui/settingsdialog.h"
#include "ui/taboutbox.h"
#include "ui/tform1.h"
#include "ui/tfsetm602.h"
#include "ui/tfsetpis.h"
#include "ui/tfsetport.h"
#include "ui/tfsettrap.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

using namespace sarvik::test;

// The settings menu of the main window: each item opens its dialog, the agent runs on
// while it is open, F1 shows its help, and OK reaches the engine.
namespace {
// Milliseconds to wait for the sender's packet counter to change while a dialog is open, longer
// than the default QTRY timeout.
constexpr int Slow = 15000;
const QByteArray PtyIni =
    "[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=20\r\nMaxTick=2\r\n"
    "MaxError=1000\r\n[M602]\r\nCestaKPracovnimuAdresari=/var/spool/m602\r\n";

// The change each row makes in its dialog before OK; SamePort changes nothing, so its row expects
// no bytes written.
enum class Edit { MailUser, TrapRecipient, SamePort, LocalOutput };

// Returns false when no QMenu popup appears after Alt+S, so the caller's QVERIFY fails instead of
// pressing the item key into the main window.
bool pickSettingsItem(QWidget& window, Qt::Key itemKey)
{
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }))
        return false;
    QTest::keyClick(QApplication::activePopupWidget(), itemKey);
    return true;
}

SettingsDialog* openedDialog(TForm1& form)
{
    SettingsDialog* found = nullptr;
    // If several dialogs are visible, the last one in findChildren order wins; returns null when
    // the wait times out.
    const bool opened = QTest::qWaitFor([&] {
        for (SettingsDialog* d : form.findChildren<SettingsDialog*>())
            if (d->isVisible())
                found = d;
        return found != nullptr;
    });
    return opened ? found : nullptr;
}

// The dialog's default button stands for OK; returns null when no button is default.
QPushButton* okButton(QDialog* dialog)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isDefault())
            return b;
    return nullptr;
}
} // namespace

class TstSettingsMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // Closes popups until none is active, because a row that fails mid-menu would leave the
        // next row's Alt+S landing in an open menu.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    void itemOpensItsDialog_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("helpContext");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QByteArray>("written"); // after the file as it was

        // The key is the item's mnemonic from its caption, for example &602 gives Key_6, and the
        // number is the context that the dialog's F1 must carry.
        QTest::newRow("Mail&602") << int(Qt::Key_6) << "FSetM602" << 101 << Edit::MailUser
                                  << QByteArray("CestaKeKonfiguraciMail602=\r\nUzivatel=novy\r\n"
                                                "Heslo=\r\n");
        QTest::newRow("&Lokální Trapy")
            << int(Qt::Key_L) << "FSetTrap" << 104 << Edit::TrapRecipient
            << QByteArray("[Trapy]\r\nAdresaPrijemce=dispecink\r\nTypAdresyPrijemce=\r\n"
                          "Subject=\r\nZpravaComOn=\r\nZpravaComOff=\r\n");
        QTest::newRow("&Volba sériového portu")
            << int(Qt::Key_V) << "FSetPort" << 103 << Edit::SamePort << QByteArray();
        QTest::newRow("Výpisu Lo&gu") << int(Qt::Key_G) << "FSetPis" << 102 << Edit::LocalOutput
                                      << QByteArray("[Log]\r\nCom_In=1\r\nCom_PureIn=1\r\n"
                                                    "Com_Out=0\r\nCom_LocOut=1\r\nTCP/IP_In=1\r\n"
                                                    "TCP/IP_Out=0\r\n");
    }
    void itemOpensItsDialog()
    {
        QFETCH(int, key);
        QFETCH(QString, dialog);
        QFETCH(int, helpContext);
        QFETCH(Edit, edit);
        QFETCH(QByteArray, written);
        DialogEngine e(PtyIni);
        QVERIFY(e.agent->port().isOpen());
        TForm1 form(*e.agent);
        form.show();
        QVERIFY(activate(&form));
        // Read after the engine has started, so the later comparison sees only what OK appends.
        const QByteArray file = e.ini();

        QVERIFY(pickSettingsItem(form, Qt::Key(key)));
        SettingsDialog* d = openedDialog(form);
        QVERIFY(d);
        QCOMPARE(d->objectName(), dialog);
        QVERIFY(d->isModal());
        QVERIFY(activate(d));

        // The agent runs on: the unanswered numbers query keeps being sent.
        const uint8_t counter = e.agent->sender().PacketCounter();
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->sender().PacketCounter() != counter, Slow);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        HelpWindow* help = HelpWindow::current();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->parentWidget(), d);
        QCOMPARE(help->source().fragment(), QStringLiteral("kontext%1").arg(helpContext));
        // The help window took the activation, so the edits and OK below would otherwise not reach
        // the dialog.
        QVERIFY(activate(d));

        switch (edit) {
        case Edit::MailUser:
            typeInto(d->findChild<QLineEdit*>(QStringLiteral("MaskEdit3")), QStringLiteral("novy"));
            break;
        case Edit::TrapRecipient:
            typeInto(d->findChild<QLineEdit*>(QStringLiteral("MaskEdit3")),
                     QStringLiteral("dispecink"));
            break;
        case Edit::SamePort:
            break;
        case Edit::LocalOutput:
            QTest::mouseClick(d->findChild<QCheckBox*>(QStringLiteral("CheckBox5")),
                              Qt::LeftButton);
            break;
        }
        QTRY_VERIFY(!form.StatusBar1->currentMessage().isEmpty());
        press(okButton(d));
        QVERIFY(!d->isVisible());

        // For example, the log row expects a [Log] section with Com_LocOut=1 from the clicked
        // CheckBox5 after the old contents, and the port row expects the file unchanged.
        QCOMPARE(e.ini(), file + written);
        // Reopened: the status line was cleared and the restarted link's first request
        // follows; the window shows where the engine's status is at its next refresh.
        if (edit == Edit::SamePort)
            QTRY_COMPARE(form.StatusBar1->currentMessage(), e.agent->log().status());
        QVERIFY(e.agent->port().isOpen());
    }

    // A port text without a fourth character: no dialog, and the window's status line
    // says why.
    void shortPortTextRefusedOnTheStatusLine()
    {
        // CO: has only three characters, so the port item refuses it before making a dialog.
        DialogEngine e("[Set]\r\nPort=CO:\r\n[Timer]\r\nInterval=0\r\n");
        TForm1 form(*e.agent);
        form.show();
        QVERIFY(activate(&form));
        QVERIFY(pickSettingsItem(form, Qt::Key_V));
        QTRY_COMPARE(form.StatusBar1->currentMessage(), QStringLiteral("Neplatný text portu"));
        QVERIFY(form.findChildren<TFSetPort*>().isEmpty());
        // No active modal widget shows that no other dialog opened in place of the port dialog.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

QTEST_MAIN(TstSettingsMenu)
#include "tst_settingsmenu.moc"
