#include "agent/agent.h"
#include "core/errorreporter.h"
#include "core/version.h"
#include "traytesting.h"
#include "ui/helpwindow.h"
#include "ui/taboutbox.h"
#include "ui/tfinfo.h"
#include "ui/tform1.h"
#include "ui/trayicon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using sarvik::test::openTrayMenuAt;
using sarvik::test::simulateTray;

namespace {
// The window as the program builds it: the engine, the main window, the About box made
// right after it. The notification area is simulated, since the offscreen platform has
// none: `trayAvailable` answers the tray's question.
struct Window
{
    QTemporaryDir dir;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TForm1> form;
    bool trayAvailable = true;

    explicit Window(AgentOptions options = {})
    {
        agent = std::make_unique<Agent>(options);
        form = std::make_unique<TForm1>(*agent);
        form->setAboutBox(new TAboutBox(form.get()));
        simulateTray(form->trayIcon(), [this] { return trayAvailable; });
    }
    ~Window()
    {
        form.reset();
        agent.reset();
    }

    // Shows the window and waits until it takes keys.
    bool show()
    {
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }
    QAction* item(const char* name) const { return form->findChild<QAction*>(name); }
    TrayIcon& tray() { return form->trayIcon(); }
};

// Opens a menu of the menu bar by Alt and its mnemonic, then picks an item by its own
// mnemonic key, as a user does.
bool pickByMnemonic(QWidget& window, Qt::Key menuKey, Qt::Key itemKey)
{
    QTest::keyClick(&window, menuKey, Qt::AltModifier);
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }))
        return false;
    QTest::keyClick(QApplication::activePopupWidget(), itemKey);
    return true;
}

void doubleClickRow(QListWidget& list, int row)
{
    const QRect rect = list.visualItemRect(list.item(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rect.center());
}
} // namespace

class TstTForm1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // A failed test may leave a popup or a modal window behind.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    void showsTheEngineLogAndStatus()
    {
        Window w;
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Sarvik Agent"));
        w.agent->log().setClock([] { return QTime(8, 5, 9); });
        w.agent->log().WriteLog(QStringLiteral("-OK-"), QStringLiteral("Otevření socketu TCP/IP"));
        w.agent->log().ShowStatus(QStringLiteral("<Ti4"), QStringLiteral("Dotaz na stav linek"));
        QTRY_COMPARE(w.form->ListBox1->count(), 1);
        QCOMPARE(w.form->ListBox1->item(0)->text(),
                 QStringLiteral("08:05:09  -OK- Otevření socketu TCP/IP"));
        QTRY_COMPARE(w.form->StatusBar1->currentMessage(),
                     QStringLiteral("<Ti4     Dotaz na stav linek"));
    }

    // The engine never waits for the list: lines written in one go reach the screen
    // together at the next refresh, the newest 300 of them, followed to the end.
    void aBurstOfLinesReachesTheListTogether()
    {
        Window w;
        for (int i = 1; i <= 700; ++i)
            w.agent->log().WriteLog(QStringLiteral("<IP:"), QString::number(i));
        w.agent->log().showPlainStatus(QStringLiteral("OnClientWrite"));
        QCOMPARE(w.form->ListBox1->count(), 0);
        QTRY_COMPARE(w.form->ListBox1->count(), 300);
        QVERIFY(w.form->ListBox1->item(0)->text().endsWith(QStringLiteral(" <IP: 401")));
        QVERIFY(w.form->ListBox1->item(299)->text().endsWith(QStringLiteral(" <IP: 700")));
        QCOMPARE(w.form->ListBox1->currentRow(), 299);
        QCOMPARE(w.form->StatusBar1->currentMessage(), QStringLiteral("OnClientWrite"));
    }

    void errorsOpenOneBoxAtATimeAndNeverBlock()
    {
        Window w;
        ErrorReporter::runGuarded([] { throw std::runtime_error("Write error (Error: 5) "); });
        QVERIFY(w.form->errorBox());
        QVERIFY(w.form->errorBox()->isVisible());
        QCOMPARE(w.form->errorBox()->text(), QStringLiteral("Write error (Error: 5) "));

        ErrorReporter::runGuarded([] { throw std::runtime_error("Read error (Error: 5) "); });
        QCOMPARE(w.form->findChildren<QMessageBox*>().size(), 1);
        QTRY_VERIFY(w.form->ListBox1->count() > 0 &&
                    w.form->ListBox1->item(w.form->ListBox1->count() - 1)
                        ->text()
                        .endsWith(QStringLiteral("!Err Read error (Error: 5) ")));

        w.form->errorBox()->close();
        QTRY_VERIFY(!w.form->errorBox());
        ErrorReporter::runGuarded([] { throw std::runtime_error("again"); });
        QVERIFY(w.form->errorBox());
    }

    void menuItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QKeySequence>("mnemonic");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<int>("helpContext");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("visible");

        const QKeySequence none;
        auto row = [&](const char* name, const char* menu, const QString& caption,
                       QKeySequence mnemonic, QKeySequence shortcut, int context,
                       const QString& hint, bool visible = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(menu) << caption
                                << mnemonic << shortcut << context << hint << visible;
        };
        const auto alt = [](Qt::Key key) { return QKeySequence(Qt::ALT | key); };
        row("ShowOnTrayClick", "&Agent", QStringLiteral("&Skrýt"), alt(Qt::Key_S), none, 0,
            QStringLiteral("Do lišty|Skrýt okno do systémové lišty"));
        row("Ukonit1", "&Agent", QStringLiteral("&Ukončit"), alt(Qt::Key_U), none, 0,
            QStringLiteral("Ukončit program"));
        row("Zastavit1", "&Agent", QStringLiteral("Zastavit"), none, none, 0, QString(), false);
        row("Mail6021", "Na&stavení", QStringLiteral("Mail&602"), alt(Qt::Key_6), none, 101,
            QStringLiteral("Nastavení Mail602"));
        row("LoklnTrapy1", "Na&stavení", QStringLiteral("&Lokální Trapy"), alt(Qt::Key_L), none,
            104, QString());
        row("Volbasriovhoportu1", "Na&stavení", QStringLiteral("&Volba sériového portu"),
            alt(Qt::Key_V), none, 103, QStringLiteral("Určení portu pro komunikaci s ústřednou"));
        row("VpisuLogu1", "Na&stavení", QStringLiteral("Výpisu Lo&gu"), alt(Qt::Key_G), none, 102,
            QString());
        row("Obsah1", "&Nápověda", QStringLiteral("Obsah"), none,
            QKeySequence(Qt::SHIFT | Qt::Key_F1), 0, QString());
        row("Kontextovnpovda1", "&Nápověda", QStringLiteral("Kontextová nápověda"), none,
            QKeySequence(Qt::Key_F1), 0, QString());
        row("Jakpouvatnpovdu1", "&Nápověda", QStringLiteral("Používání nápovědu "), none, none, 0,
            QString());
        row("Oaplikaci1", "&Nápověda", QStringLiteral("&O aplikaci..."), alt(Qt::Key_O), none, 0,
            QStringLiteral("O aplikaci"));
    }

    void menuItems()
    {
        QFETCH(QString, name);
        QFETCH(QString, menu);
        QFETCH(QString, caption);
        QFETCH(QKeySequence, mnemonic);
        QFETCH(QKeySequence, shortcut);
        QFETCH(int, helpContext);
        QFETCH(QString, hint);
        QFETCH(bool, visible);

        Window w;
        QAction* item = w.item(qPrintable(name));
        QVERIFY(item);
        QCOMPARE(item->text(), caption);
        QCOMPARE(QKeySequence::mnemonic(item->text()), mnemonic);
        QCOMPARE(item->shortcut(), shortcut);
        QCOMPARE(item->property("helpContext").toInt(), helpContext);
        if (!hint.isEmpty())
            QCOMPARE(item->toolTip(), hint);
        QCOMPARE(item->isVisible(), visible);

        auto* owner = qobject_cast<QMenu*>(item->parent());
        QVERIFY(owner);
        QCOMPARE(owner->title(), menu);
        QVERIFY(w.form->menuBar()->actions().contains(owner->menuAction()));
    }

    void menusOfTheBarInOrder()
    {
        Window w;
        QStringList titles;
        for (QAction* menu : w.form->menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("&Agent"), QStringLiteral("Na&stavení"),
                                      QStringLiteral("&Nápověda")}));
    }

    void formResize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("designed") << QSize(594, 370);
        QTest::newRow("large") << QSize(1000, 700);
        QTest::newRow("narrow and low") << QSize(200, 150);
        QTest::newRow("lower than the margin") << QSize(160, 40);
    }

    void formResize()
    {
        QFETCH(QSize, size);
        Window w;
        QVERIFY(w.show());
        w.form->resize(size);
        QWidget* client = w.form->ListBox1->parentWidget();
        QTRY_COMPARE(w.form->size(), size);
        const int width = client->width();
        const int height = client->height();
        QCOMPARE(w.form->ListBox1->geometry(),
                 QRect(7, 0, std::max(0, width - 16), std::max(0, height - 70)));
        QCOMPARE(w.form->Button4->pos(),
                 QPoint(width - w.form->Button4->width() - 8, w.form->ListBox1->height() + 8));
        QCOMPARE(w.form->StatusBar1->geometry().bottom(), height - 1);
        QCOMPARE(w.form->StatusBar1->width(), width);
    }

    void designedSizeAndDefaultButton()
    {
        Window w;
        QVERIFY(w.show());
        QCOMPARE(w.form->size(), QSize(594, 370));
        QCOMPARE(w.form->Button4->text(), QStringLiteral("Skrýt"));
        QVERIFY(w.form->Button4->isDefault());
        QCOMPARE(w.form->ListBox1->pos(), QPoint(7, 0));
    }

    void enterHidesTheWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::newRow("Enter in the log list") << int(Qt::Key_Return) << "ListBox1";
        QTest::newRow("keypad Enter in the log list") << int(Qt::Key_Enter) << "ListBox1";
        QTest::newRow("Enter on the button") << int(Qt::Key_Return) << "Button4";
    }

    void enterHidesTheWindow()
    {
        QFETCH(int, key);
        QFETCH(QString, focus);
        Window w;
        w.agent->log().WriteLog(QStringLiteral("-OK-"), QStringLiteral("a line"));
        QVERIFY(w.show());
        auto* target = w.form->findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(w.form->isHidden());
        QVERIFY(w.tray().icon().isVisible());
    }

    // The icon is added by the first hide only; showing the window leaves it; later hides
    // add nothing. "&Skrýt" picked by its mnemonic does what the button does.
    void trayIconIsAddedOncePerRun()
    {
        Window w;
        QSignalSpy added(&w.tray(), &TrayIcon::iconAdded);
        QVERIFY(!w.tray().icon().isVisible());
        QVERIFY(w.show());
        QVERIFY(!w.tray().icon().isVisible()); // no icon before the first hide

        QVERIFY(pickByMnemonic(*w.form, Qt::Key_A, Qt::Key_S));
        QTRY_VERIFY(w.form->isHidden());
        QCOMPARE(added.size(), 1);
        QVERIFY(w.tray().isAdded());

        Q_EMIT w.tray().icon().activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(w.form->isVisible());
        QVERIFY(w.tray().icon().isVisible());

        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QVERIFY(w.form->isHidden());
        QCOMPARE(added.size(), 1);
        QVERIFY(w.tray().icon().isVisible());

        Q_EMIT w.tray().icon().activated(QSystemTrayIcon::Trigger); // a single click: nothing
        QVERIFY(w.form->isHidden());
    }

    void trayTipIsTheFirstCaptionCutAndFrozen_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");
        QTest::newRow("short") << QStringLiteral("Sarvik Agent") << QStringLiteral("Sarvik Agent");
        const QString exact = QString(63, QLatin1Char('x'));
        QTest::newRow("63 characters") << exact << exact;
        QTest::newRow("70 characters, diacritics at the cut")
            << QString(60, QLatin1Char('a')) + QStringLiteral("ěščřžýáíé0")
            << QString(60, QLatin1Char('a')) + QStringLiteral("ěšč");
        QTest::newRow("empty") << QString() << QString();
    }

    void trayTipIsTheFirstCaptionCutAndFrozen()
    {
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        Window w;
        w.form->setWindowTitle(caption);
        QVERIFY(w.show());
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QCOMPARE(w.tray().icon().toolTip(), tip);

        w.form->setWindowTitle(QStringLiteral("Jiný titulek"));
        Q_EMIT w.tray().icon().activated(QSystemTrayIcon::DoubleClick);
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QCOMPARE(w.tray().icon().toolTip(), tip);
        QCOMPARE(w.tray().tipText(), tip);
    }

    // A right click opens the two-item menu with its top left corner at the pointer's x
    // and 25 pixels above its y; "&Zobrazit" is the bold default and shows the window.
    void trayMenuOpensAbovePointer()
    {
        Window w;
        QVERIFY(w.show());
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QMenu* menu = openTrayMenuAt(w.tray(), QPoint(400, 300));
        QVERIFY(menu);
        QCOMPARE(menu->pos(), QPoint(400, 275));
        QStringList captions;
        for (QAction* a : menu->actions())
            captions << a->text();
        QCOMPARE(captions, (QStringList{QStringLiteral("&Zobrazit"), QStringLiteral("&Ukončit")}));
        QCOMPARE(menu->defaultAction(), w.tray().Zobrazit1);
        QVERIFY(w.tray().Zobrazit1->font().bold());

        QTest::keyClick(menu, Qt::Key_Z);
        QTRY_VERIFY(w.form->isVisible());
        QVERIFY(!menu->isVisible());
    }

    // Without a notification area "Skrýt" minimises, so the window stays reachable; an
    // area that appears later gets the icon; an area that goes while the window is hidden
    // brings the window back, minimised.
    void withoutNotificationAreaHideMinimises()
    {
        Window w;
        w.trayAvailable = false;
        QSignalSpy added(&w.tray(), &TrayIcon::iconAdded);
        QVERIFY(w.show());
        QTest::keyClick(w.form->ListBox1, Qt::Key_Return);
        QTRY_VERIFY(w.form->isMinimized());
        QVERIFY(w.form->isVisible());
        QVERIFY(!w.tray().icon().isVisible());

        w.trayAvailable = true;
        QTRY_COMPARE(added.size(), 1);
        QVERIFY(w.tray().icon().isVisible());

        w.form->showNormal();
        QTest::keyClick(w.form->ListBox1, Qt::Key_Return);
        QVERIFY(w.form->isHidden());
        QCOMPARE(added.size(), 1);

        w.trayAvailable = false; // the panel went away
        QTRY_VERIFY(w.form->isVisible());
        QVERIFY(w.form->isMinimized());
        QVERIFY(!w.tray().icon().isVisible());
        w.trayAvailable = true; // and came back
        QTRY_COMPARE(added.size(), 2);
    }

    // Each way to end the agent asks for the end of the run exactly once.
    void endCommandsAskToQuit_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("close button") << "close";
        QTest::newRow("Agent menu") << "menu";
        QTest::newRow("tray menu, window hidden") << "tray";
    }

    void endCommandsAskToQuit()
    {
        QFETCH(QString, way);
        Window w;
        QSignalSpy quit(w.form.get(), &TForm1::quitRequested);
        QVERIFY(w.show());
        if (way == QLatin1String("close")) {
            w.form->close();
        } else if (way == QLatin1String("menu")) {
            QVERIFY(pickByMnemonic(*w.form, Qt::Key_A, Qt::Key_U));
        } else {
            QTest::mouseClick(w.form->Button4, Qt::LeftButton);
            QMenu* menu = openTrayMenuAt(w.tray(), QPoint(300, 300));
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_U);
        }
        QTRY_COMPARE(quit.size(), 1);
        QVERIFY(w.form->isHidden());
    }

    // The window alone decides when the run ends: a box closed while it is hidden leaves
    // the event loop running.
    void closingABoxWhileHiddenKeepsRunning_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("error box") << "error";
        QTest::newRow("help window") << "help";
        QTest::newRow("About box") << "about";
    }

    void closingABoxWhileHiddenKeepsRunning()
    {
        QFETCH(QString, box);
        Window w;
        QVERIFY(w.show());
        QWidget* opened = nullptr;
        if (box == QLatin1String("error")) {
            ErrorReporter::report(QStringLiteral("Chyba"));
            opened = w.form->errorBox();
        } else if (box == QLatin1String("help")) {
            QTest::keyClick(w.form.get(), Qt::Key_F1, Qt::ShiftModifier);
            opened = HelpWindow::current();
        } else {
            QVERIFY(pickByMnemonic(*w.form, Qt::Key_N, Qt::Key_O));
            opened = w.form->findChild<TAboutBox*>();
        }
        QVERIFY(opened);
        QTRY_VERIFY(opened->isVisible());
        w.form->hide(); // as the tray leaves it

        // Inside the program's event loop: a quit posted by the close would be handled
        // before the exit posted after it.
        QTimer::singleShot(0, opened, [opened] {
            opened->close();
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
        });
        QCOMPARE(QCoreApplication::exec(), 7);
    }

    // The missing-file warning never holds up the start-up: the engine's start returns with
    // the engine up, the box opens once the window is shown, over it and not modal, names
    // the file in use, and closing it leaves the agent running.
    void startupWarningWaitsForTheWindowAndBlocksNothing()
    {
        QTemporaryDir dir;
        AgentOptions options;
        options.configPath = dir.filePath(QStringLiteral("other.ini")); // no such file
        options.listenPort = 0;
        options.mailLibrary = dir.filePath(QStringLiteral("none.so"));
        Window w(options);

        // Whether the main window was up at the moment the box was shown.
        struct ShowWatch : QObject
        {
            TForm1* form = nullptr;
            int boxesShown = 0;
            bool windowWasUp = false;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) {
                    ++boxesShown;
                    windowWasUp = form->isVisible();
                }
                return false;
            }
        } watch;
        watch.form = w.form.get();
        qApp->installEventFilter(&watch);

        w.agent->start(); // a modal box would keep this call in its own event loop
        w.form->start();
        QVERIFY(w.agent->serverSocket().isListening());
        QTRY_VERIFY(w.form->warningBox() && w.form->warningBox()->isVisible());
        qApp->removeEventFilter(&watch);
        QCOMPARE(watch.boxesShown, 1);
        QVERIFY(watch.windowWasUp);

        QMessageBox* box = w.form->warningBox();
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(box->parentWidget(), w.form.get());
        QCOMPARE(box->windowTitle(), QStringLiteral("Upozornění"));
        QCOMPARE(box->text(), QStringLiteral("Neexistuje soubor ") +
                                  QDir::toNativeSeparators(options.configPath) +
                                  QStringLiteral("\nProjděte položky v menu Nastavení"));

        box->close();
        QTRY_VERIFY(!w.form->warningBox());
        QVERIFY(w.form->isVisible());
        QVERIFY(w.agent->serverSocket().isListening());
    }

    // The About box is the one made at start-up, shown modally each time, and closed by
    // its only button.
    void aboutBoxIsTheSameWindowEachTime()
    {
        // Given as a relative path, the file is named in full.
        AgentOptions options;
        options.configPath = QStringLiteral("conf/Agent.ini");
        Window w(options);
        auto* about = w.form->findChild<TAboutBox*>();
        QVERIFY(about);
        QVERIFY(!about->isVisible());
        QVERIFY(w.show());
        for (int i = 0; i < 2; ++i) {
            QVERIFY(pickByMnemonic(*w.form, Qt::Key_N, Qt::Key_O));
            QTRY_VERIFY(about->isVisible());
            QCOMPARE(about->windowModality(), Qt::ApplicationModal);
            QCOMPARE(about->windowTitle(), QStringLiteral("O aplikaci"));
            QCOMPARE(about->Label3->text(), QStringLiteral("Sarvik Agent"));
            QVERIFY(about->Label3->font().bold());
            QCOMPARE(about->Label3->palette().color(QPalette::WindowText), QColor(0, 0, 128));
            QVERIFY(about->Label1->text().contains(QLatin1String(agentVersion())));
            QCOMPARE(about->Image2->pixmap().size(), QSize(75, 47));
            QCOMPARE(about->Image1->pixmap().size(), QSize(32, 32));
            QCOMPARE(about->BitBtn1->text(), QStringLiteral("Zrušit"));
            QVERIFY(about->Label4->isVisible());
            QCOMPARE(about->Label4->text(),
                     QStringLiteral("Nastavení: ") +
                         QDir::toNativeSeparators(QDir::current().filePath(options.configPath)));
            QTest::mouseClick(about->BitBtn1, Qt::LeftButton);
            QTRY_VERIFY(!about->isVisible());
            QCOMPARE(w.form->findChildren<TAboutBox*>().size(), 1);
        }
    }

    // The information window shows a long line whole, holds its own copy while the line
    // leaves the list, and closes with Escape.
    void infoWindowShowsTheWholeLineAndKeepsIt()
    {
        Window w;
        const QString packet = QStringLiteral("Zápis Zprávy [0]: ") +
                               QStringLiteral("0A 00 01 02 03 04 05 06 07 08 09 ").repeated(40);
        w.agent->log().WriteLog(QStringLiteral("<COM"), packet);
        QTRY_COMPARE(w.form->ListBox1->count(), 1);
        const QString line = w.form->ListBox1->item(0)->text();
        QVERIFY(w.show());

        doubleClickRow(*w.form->ListBox1, 0);
        TFInfo* info = nullptr;
        QTRY_VERIFY((info = w.form->findChild<TFInfo*>()) && info->isVisible());
        QCOMPARE(info->windowTitle(), QStringLiteral("Info"));
        QCOMPARE(info->windowModality(), Qt::ApplicationModal);
        QVERIFY(info->Memo1->isReadOnly());
        QCOMPARE(info->Memo1->toPlainText(), line);
        QCOMPARE(info->Panel1->height(), 34);
        QCOMPARE(info->BitBtn1->text(), QStringLiteral("Zrušit"));

        // The engine goes on logging while the window is open; the line leaves the list.
        for (int i = 0; i < 300; ++i)
            w.agent->log().WriteLog(QStringLiteral("<Ti4"), QString::number(i));
        QTRY_VERIFY(w.form->ListBox1->findItems(line, Qt::MatchExactly).isEmpty());
        QCOMPARE(info->Memo1->toPlainText(), line);

        QPointer<TFInfo> closed(info);
        QTest::keyClick(info, Qt::Key_Escape);
        QTRY_VERIFY(!closed); // destroyed after use
    }

    void infoWindowNeedsASelectedLine()
    {
        Window w;
        QVERIFY(w.show());
        QTest::mouseDClick(w.form->ListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::qWait(0);
        QVERIFY(!w.form->findChild<TFInfo*>());
    }

    // Each help command opens the page it names: the contents, the keyword index with an
    // empty keyword, the page on using help.
    void helpCommands_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("search");
        QTest::newRow("Obsah, Shift+F1")
            << int(Qt::Key_F1) << int(Qt::ShiftModifier) << "index.html" << false;
        QTest::newRow("Kontextová nápověda, F1")
            << int(Qt::Key_F1) << int(Qt::NoModifier) << "index.html" << true;
        QTest::newRow("Používání nápovědu, from the menu") << 0 << 0 << "napoveda.html" << false;
    }

    void helpCommands()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, page);
        QFETCH(bool, search);
        Window w;
        QVERIFY(w.show());
        if (key) {
            QTest::keyClick(w.form.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        } else {
            // The item has neither mnemonic nor shortcut: the keyboard walks the menu to it.
            QTest::keyClick(w.form.get(), Qt::Key_N, Qt::AltModifier);
            QTRY_VERIFY(QApplication::activePopupWidget());
            QWidget* menu = QApplication::activePopupWidget();
            // Opened from the keyboard, the menu starts on its first item.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
        HelpWindow* help = nullptr;
        QTRY_VERIFY((help = HelpWindow::current()) && help->isVisible());
        QCOMPARE(help->source().fileName(), page);
        QVERIFY(!help->isModal());
        QVERIFY(!help->browser()->toPlainText().isEmpty());
        if (search) {
            QCOMPARE(help->keywordEdit()->text(), QString());
            QTRY_VERIFY(help->keywordEdit()->hasFocus());
            int shown = 0;
            for (int i = 0; i < help->keywordList()->count(); ++i)
                shown += help->keywordList()->item(i)->isHidden() ? 0 : 1;
            QCOMPARE(shown, help->keywordList()->count());
            // Typing narrows the index; Enter opens the first match.
            QTest::keyClicks(help->keywordEdit(), QStringLiteral("obsazeno"));
            QTest::keyClick(help->keywordEdit(), Qt::Key_Return);
            QCOMPARE(help->source().fileName(), QStringLiteral("protokol.html"));
            QCOMPARE(help->source().fragment(), QStringLiteral("obsazeno"));
        }
    }

    // The settings dialogs' F1: the context's page and anchor, in a help window that
    // belongs to the asking dialog, so that the modal dialog does not block it.
    void helpContexts_data()
    {
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("heading");
        QTest::newRow("101 mail") << 101 << "mail602.html"
                                  << "Nastavení Mail602";
        QTest::newRow("102 log") << 102 << "log.html"
                                 << "Nastavení logu";
        QTest::newRow("103 port") << 103 << "port.html"
                                  << "Volba sériového portu";
        QTest::newRow("104 TRAPs") << 104 << "trapy.html"
                                   << "Nastavení lokálních TRAPů";
    }

    void helpContexts()
    {
        QFETCH(int, context);
        QFETCH(QString, page);
        QFETCH(QString, heading);
        Window w;
        QVERIFY(w.show());
        QDialog dialog(w.form.get());
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        HelpWindow::showContext(context, &dialog);
        HelpWindow* help = HelpWindow::current();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->parentWidget(), &dialog);
        QCOMPARE(help->source().fileName(), page);
        QCOMPARE(help->source().fragment(), QStringLiteral("kontext%1").arg(context));
        QVERIFY(help->browser()->toPlainText().startsWith(heading));
        dialog.close();
    }
};

QTEST_MAIN(TstTForm1)
#include "tst_tform1.moc"
