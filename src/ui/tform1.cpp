#include "ui/tform1.h"

#include "agent/agent.h"
#include "core/errorreporter.h"
#include "core/logtags.h"
#include "ui/helpwindow.h"
#include "ui/loglist.h"
#include "ui/settingsmenu.h"
#include "ui/taboutbox.h"
#include "ui/tfinfo.h"
#include "ui/tfsetm602.h"
#include "ui/tfsetpis.h"
#include "ui/tfsetport.h"
#include "ui/tfsettrap.h"
#include "ui/threadcall.h"
#include "ui/trayicon.h"
#include "ui/uiresources.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>

#include <algorithm>
#include <utility>

TForm1::TForm1(Agent& agent, QWidget* parent) : QMainWindow(parent), m_agent(agent)
{
    ensureUiResources();
    // The run ends only when this window is closed: a hidden window leaves no visible
    // window, and a box closed then must not end an agent that nobody watches.
    QApplication::setQuitOnLastWindowClosed(false);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Sarvik Agent"));
    const QIcon image1(QStringLiteral(":/icons/sarvik-agent.png"));
    setWindowIcon(image1);
    QApplication::setWindowIcon(image1);

    // The client area holds the list, the button and the status line; layoutClientArea
    // places them by the window's own arithmetic.
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(m_client);

    ListBox1 = new QListWidget(m_client);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    ListBox1->setFont(fixed);
    // Long lines are cut at the right edge; a double click shows a line whole.
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setTextElideMode(Qt::ElideNone);
    LogList::prepare(*ListBox1);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, guarded(&TForm1::showSelectedLine));

    Button4 = new QPushButton(QStringLiteral("Skrýt"), m_client);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->resize(75, 25);
    Button4->setDefault(true);
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::hideToTray));
    // A main window has no default button of its own: Enter and the keypad's Enter
    // press "Skrýt" wherever the focus is in the window.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, Button4, &QPushButton::click);
    }

    StatusBar1 = new QStatusBar(m_client);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);

    m_tray = new TrayIcon(*this, image1);
    connect(m_tray, &TrayIcon::showRequested, this, guarded(&TForm1::showFromTray));
    connect(m_tray, &TrayIcon::quitRequested, this, guarded(&TForm1::quitProgram));
    connect(m_tray, &TrayIcon::notificationAreaLost, this, guarded(&TForm1::notificationAreaLost));

    createMenus();
    m_client->installEventFilter(this);
    resize(594, 370);

    // The first change after a quiet spell waits MinRefreshMs: a refresh lays out the list
    // and repaints every visible line (a millisecond or more on a display without
    // acceleration, and the X server's work on the copied image), which on a busy
    // processor takes its time from the relay.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(MinRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, guarded(&TForm1::refresh));
    // The engine writes on its own thread: its lines and status changes are collected
    // there, and the first of a batch asks this thread for a refresh.
    connect(
        &agent.log(), &EventLog::lineWritten, this,
        [this](const QString& line) {
            if (m_batch.addLine(line))
                runOn(this, [this] { scheduleRefresh(); });
        },
        Qt::DirectConnection);
    connect(
        &agent.log(), &EventLog::statusPending, this,
        [this] {
            if (m_batch.addStatusChange())
                runOn(this, [this] { scheduleRefresh(); });
        },
        Qt::DirectConnection);

    agent.setWarningSink([this](const QString& title, const QString& text) {
        runOn(this, [this, title, text] { showWarning(title, text); });
    });
    ErrorReporter::setSink(
        [this](const QString& message) { runOn(this, [this, message] { showError(message); }); });
}

TForm1::~TForm1()
{
    ErrorReporter::setSink({});
    m_agent.setWarningSink({});
}

// Errors never block: an unattended agent must not stop in a modal loop. One box at a
// time: while it is open, further errors go to the log instead of piling up boxes on a
// machine nobody watches.
void TForm1::showError(const QString& message)
{
    if (m_errorBox) {
        runOn(&m_agent, [this, message] { m_agent.log().WriteLog(LogTag::Error, message); });
        return;
    }
    m_errorBox =
        new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    m_errorBox->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox->setAttribute(Qt::WA_QuitOnClose, false);
    m_errorBox->setModal(false);
    m_errorBox->show();
}

std::function<void()> TForm1::guarded(void (TForm1::*handler)())
{
    return [this, handler] { ErrorReporter::runGuarded([&] { (this->*handler)(); }); };
}

QAction* TForm1::addItem(QMenu* menu, const char* name, const QString& caption,
                         void (TForm1::*handler)(), const QString& hint, int helpContext)
{
    QAction* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    // The hint is stored with the item, as the tooltip, which menus do not show.
    if (!hint.isEmpty())
        item->setToolTip(hint);
    if (helpContext)
        item->setProperty("helpContext", helpContext);
    connect(item, &QAction::triggered, this, guarded(handler));
    return item;
}

void TForm1::createMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* agentMenu = bar->addMenu(QStringLiteral("&Agent"));
    agentMenu->setObjectName(QStringLiteral("Agent1"));
    addItem(agentMenu, "ShowOnTrayClick", QStringLiteral("&Skrýt"), &TForm1::hideToTray,
            QStringLiteral("Do lišty|Skrýt okno do systémové lišty"));
    agentMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    addItem(agentMenu, "Ukonit1", QStringLiteral("&Ukončit"), &TForm1::quitProgram,
            QStringLiteral("Ukončit program"));
    addItem(agentMenu, "Zastavit1", QStringLiteral("Zastavit"), &TForm1::stopMainTick)
        ->setVisible(false);

    QMenu* settings = bar->addMenu(QStringLiteral("Na&stavení"));
    settings->setObjectName(QStringLiteral("Nastaveni1"));
    addItem(settings, "Mail6021", QStringLiteral("Mail&602"), &TForm1::openMailSettings,
            QStringLiteral("Nastavení Mail602"), HelpMail);
    addItem(settings, "LoklnTrapy1", QStringLiteral("&Lokální Trapy"), &TForm1::openTrapSettings,
            {}, HelpTraps);
    addItem(settings, "Volbasriovhoportu1", QStringLiteral("&Volba sériového portu"),
            &TForm1::openPortSettings, QStringLiteral("Určení portu pro komunikaci s ústřednou"),
            HelpPort);
    addItem(settings, "VpisuLogu1", QStringLiteral("Výpisu Lo&gu"), &TForm1::openLogSettings, {},
            HelpLog);

    QMenu* help = bar->addMenu(QStringLiteral("&Nápověda"));
    help->setObjectName(QStringLiteral("Napoveda1"));
    addItem(help, "Obsah1", QStringLiteral("Obsah"), &TForm1::showHelpContents)
        ->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    addItem(help, "Kontextovnpovda1", QStringLiteral("Kontextová nápověda"),
            &TForm1::showContextHelp)
        ->setShortcut(QKeySequence(Qt::Key_F1));
    addItem(help, "Jakpouvatnpovdu1", QStringLiteral("Používání nápovědu "),
            &TForm1::showHelpOnHelp);
    help->addSeparator()->setObjectName(QStringLiteral("N2"));
    addItem(help, "Oaplikaci1", QStringLiteral("&O aplikaci..."), &TForm1::showAbout,
            QStringLiteral("O aplikaci"));
}

void TForm1::start()
{
    show();
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - frameGeometry().center() + pos());
    // A warning of the start-up (the missing configuration file) waits for the window, so
    // that it opens over it once the window is up, after the engine has started.
    if (m_pendingWarning)
        QTimer::singleShot(0, this, guarded(&TForm1::showPendingWarning));
}

void TForm1::setAboutBox(TAboutBox* box)
{
    m_about = box;
    // Read here rather than on the engine's thread: the path is fixed once the engine is built.
    if (box)
        box->showConfigFile(m_agent.shownIniPath());
}

// A warning never holds up the agent: the box is not modal, and the agent runs on while
// it is open. Before the window is up it waits for it.
void TForm1::showWarning(const QString& title, const QString& text)
{
    m_pendingWarning = Warning{title, text};
    if (isVisible())
        showPendingWarning();
}

void TForm1::showPendingWarning()
{
    if (!m_pendingWarning)
        return;
    const Warning warning = *std::exchange(m_pendingWarning, std::nullopt);
    auto* box =
        new QMessageBox(QMessageBox::Warning, warning.title, warning.text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("WarningBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(Qt::NonModal);
    m_warningBox = box;
    box->show();
}

void TForm1::FormDestroy()
{
    m_tray->remove();
    m_refresh.stop();
    m_batch.take();
    ListBox1->clear();
}

void TForm1::scheduleRefresh()
{
    if (!m_refresh.isActive())
        m_refresh.start();
}

void TForm1::refresh()
{
    const LogBatch::Taken taken = m_batch.take();
    LogList::append(*ListBox1, taken.lines);
    // The status text is made on the engine's thread, where its parts are, and shown here.
    if (taken.statusChanged)
        runOn(&m_agent, [this] {
            const QString status = m_agent.log().takeStatus();
            runOn(this, [this, status] { StatusBar1->showMessage(status); });
        });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        layoutClientArea();
    return QMainWindow::eventFilter(watched, event);
}

// The list fills the client area but for 8 pixels right and 70 below, where the button
// sits 8 pixels under the list at the right edge and the status line along the bottom.
void TForm1::layoutClientArea()
{
    const int width = m_client->width();
    const int height = m_client->height();
    ListBox1->setGeometry(7, 0, std::max(0, width - 16), std::max(0, height - 70));
    Button4->move(width - Button4->width() - 8, ListBox1->height() + 8);
    const int statusHeight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, height - statusHeight, width, statusHeight);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT quitRequested();
}

void TForm1::hideToTray()
{
    // Without a notification area a hidden window could not be brought back, so it
    // is minimised instead; the icon follows when an area appears.
    if (m_tray->addOnce())
        hide();
    else
        showMinimized();
}

void TForm1::notificationAreaLost()
{
    if (isHidden())
        showMinimized();
}

void TForm1::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void TForm1::quitProgram()
{
    close();
}

void TForm1::stopMainTick()
{
    runOn(&m_agent, [this] { m_agent.stopMainTick(); });
}

// Each settings dialog is modal for the user, without a nested event loop: the agent
// keeps polling, serving clients and receiving while it is open. OK hands its values to
// the engine's command.
void TForm1::openMailSettings()
{
    SettingsMenu::openMailSettings(m_agent, this);
}

void TForm1::openTrapSettings()
{
    SettingsMenu::openTrapSettings(m_agent, this);
}

// A port text too short to choose from opens no dialog; the status line says why.
void TForm1::openPortSettings()
{
    SettingsMenu::openPortSettings(m_agent, this);
}

void TForm1::openLogSettings()
{
    SettingsMenu::openLogSettings(m_agent, this);
}

void TForm1::showHelpContents()
{
    HelpWindow::showContents(this);
}

void TForm1::showContextHelp()
{
    HelpWindow::showKeywordSearch(this);
}

void TForm1::showHelpOnHelp()
{
    HelpWindow::showHelpOnHelp(this);
}

// Modal for the user, without a nested event loop: the agent keeps polling, serving
// clients and receiving while the box is open.
void TForm1::showAbout()
{
    if (!m_about)
        return;
    m_about->setWindowModality(Qt::ApplicationModal);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void TForm1::showSelectedLine()
{
    const int row = LogList::selectedRow(*ListBox1);
    if (row < 0)
        return;
    auto* info = new TFInfo(this, ListBox1->item(row)->text());
    info->setAttribute(Qt::WA_DeleteOnClose);
    info->setWindowModality(Qt::ApplicationModal);
    info->show();
}
