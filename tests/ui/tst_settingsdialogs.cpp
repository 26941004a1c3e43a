#include "dialogtesting.h"
#include "ui/settingsdialog.h"
#include "ui/settingsmenu.h"
#include "ui/tfsetm602.h"
#include "ui/tfsetpis.h"
#include "ui/tfsetport.h"
#include "ui/tfsettrap.h"

#include <QSignalSpy>

using namespace sarvik::test;

// What the four settings dialogs have in common, each opened as its menu item opens it.
namespace {
enum class Kind { Mail, Traps, Port, Log };

SettingsDialog* openDialog(Kind kind, Agent& agent)
{
    switch (kind) {
    case Kind::Mail:
        SettingsMenu::openMailSettings(agent, nullptr);
        break;
    case Kind::Traps:
        SettingsMenu::openTrapSettings(agent, nullptr);
        break;
    case Kind::Port:
        SettingsMenu::openPortSettings(agent, nullptr);
        break;
    case Kind::Log:
        SettingsMenu::openLogSettings(agent, nullptr);
        break;
    }
    return openedDialog<SettingsDialog>();
}
} // namespace

class TstSettingsDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Caption, a caption bar without buttons, F1 asking for the dialog's help context,
    // the focus on the first control when the dialog opens, Tab through the controls in
    // their order on screen (top to bottom; the log dialog column by column) back to the
    // first, Shift+Tab back, and Enter as OK.
    void frame_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("helpContext");
        QTest::addColumn<QStringList>("tabOrder");

        QTest::newRow("mail") << Kind::Mail << "Nastavení Mail602" << 101
                              << QStringList{"MaskEdit1", "BitBtn3",   "MaskEdit2",
                                             "BitBtn4",   "MaskEdit3", "MaskEdit4",
                                             "BitBtn2",   "BitBtn1",   "MaskEdit1"};
        QTest::newRow("log") << Kind::Log << "Nastavení Logu" << 102
                             << QStringList{"CheckBox1", "CheckBox6", "CheckBox2",
                                            "CheckBox5", "CheckBox3", "CheckBox4",
                                            "BitBtn1",   "BitBtn2",   "CheckBox1"};
        QTest::newRow("port") << Kind::Port << "Volba sériového portu" << 103
                              << QStringList{"ComboBox1", "BitBtn1", "BitBtn2", "ComboBox1"};
        QTest::newRow("local TRAPs")
            << Kind::Traps << "Nastavení lokálních TRAPů" << 104
            << QStringList{"MaskEdit3", "ComboBox1", "MaskEdit4", "MaskEdit2",
                           "MaskEdit1", "BitBtn2",   "BitBtn1",   "MaskEdit3"};
    }
    void frame()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, caption);
        QFETCH(int, helpContext);
        QFETCH(QStringList, tabOrder);

        DialogEngine e("[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n");
        SettingsDialog* dialog = openDialog(kind, *e.agent);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(activate(dialog));
        QCOMPARE(dialog->windowTitle(), caption);
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint)));

        QSignalSpy help(dialog, &SettingsDialog::helpRequested);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        QCOMPARE(help.size(), 1);
        QCOMPARE(help.at(0).at(0).toInt(), helpContext);
        QVERIFY(dialog->isVisible()); // help leaves the dialog open

        QCOMPARE(tabChain(dialog, int(tabOrder.size())), tabOrder);
        // tabChain leaves the focus one step past the first control.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), tabOrder.front());
        QSignalSpy finished(dialog, &QDialog::finished);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TstSettingsDialogs)
#include "tst_settingsdialogs.moc"
