#pragma once

#include "ui/logbatch.h"
#include "ui/loglist.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class Agent;
class QAction;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class TAboutBox;
class TrayIcon;

// The main window: a view over the engine that shows its log and status line, hides
// into the notification area, and turns its menu commands into the engine's commands.
// The engine may run on a thread of its own (the window program's EngineThread): the
// window takes its log lines and status in batches and reaches it only through runOn,
// and its sinks for errors and warnings bring them to this thread before they show.
//
// The window ends the run itself: closing it (its close button, either "&Ukončit")
// asks for the end with quitRequested, and nothing else does; a box or dialog closed
// while the window is hidden leaves the agent running.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // Help contexts of the settings items and their dialogs, kept in the item's
    // "helpContext" property.
    static constexpr int HelpMail = 101;
    static constexpr int HelpLog = 102;
    static constexpr int HelpPort = 103;
    static constexpr int HelpTraps = 104;

    explicit TForm1(Agent& agent, QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows the window centred. The engine starts on its own (in the window program, on a
    // thread of its own: EngineThread), before or after.
    void start();
    // The About box created at start-up right after this window; "&O aplikaci..." shows it.
    // It names the configuration file in use.
    void setAboutBox(TAboutBox* box);
    // The window's steps of the shutdown, once the event loop has ended and after the
    // engine's: the tray icon is deleted, the log list emptied.
    void FormDestroy();

    TrayIcon& trayIcon() { return *m_tray; }
    // The error box on screen, if any.
    QMessageBox* errorBox() const { return m_errorBox; }
    // The engine's warning box (the missing configuration file) on screen, if any.
    QMessageBox* warningBox() const { return m_warningBox; }

    QListWidget* ListBox1 = nullptr;
    QPushButton* Button4 = nullptr; // "Skrýt", the default button
    QStatusBar* StatusBar1 = nullptr;

Q_SIGNALS:
    // The user ended the agent; the program leaves its event loop and shuts down.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void hideToTray();
    void showFromTray();
    void quitProgram();
    void stopMainTick();
    void openMailSettings();
    void openTrapSettings();
    void openPortSettings();
    void openLogSettings();
    void showHelpContents();
    void showContextHelp();
    void showHelpOnHelp();
    void showAbout();
    void showSelectedLine();
    void showPendingWarning();

private:
    // A handler run so that no exception leaves it.
    std::function<void()> guarded(void (TForm1::*handler)());
    void createMenus();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption,
                     void (TForm1::*handler)(), const QString& hint = {}, int helpContext = 0);
    void showWarning(const QString& title, const QString& text);
    void layoutClientArea();
    void notificationAreaLost();
    void showError(const QString& message);
    // Log lines and the status reach the screen at most twice a second (so at most once
    // per screen refresh): the engine goes on at once, and a burst of lines costs one
    // layout and one repaint.
    static constexpr int MinRefreshMs = 500;
    void scheduleRefresh();
    void refresh();

    Agent& m_agent;
    QWidget* m_client = nullptr;
    TrayIcon* m_tray = nullptr;
    QPointer<TAboutBox> m_about;
    QPointer<QMessageBox> m_errorBox;
    struct Warning
    {
        QString title;
        QString text;
    };
    std::optional<Warning> m_pendingWarning; // waits for the window to be up
    QPointer<QMessageBox> m_warningBox;
    LogBatch m_batch{LogList::MaxLines}; // written by the engine since the last refresh
    QTimer m_refresh;                    // single shot, MinRefreshMs long
};
