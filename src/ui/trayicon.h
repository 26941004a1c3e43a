#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class QAction;
class QMenu;
class QWidget;

// The main window's icon in the desktop's notification area, with its pop-up menu.
//
// The first hide of the run adds the icon; it then stays until shutdown removes it.
// Its tooltip is the window's caption as read at the first tray command of the run,
// cut to 63 characters, and never changes afterwards, even when the caption does.
//
// A desktop may have no notification area at all, or lose it while the agent runs (the
// panel restarts). A timer asks the platform every few seconds: when an area appears,
// an icon that the window asked for is put into it; when the area goes, the window is
// told, so that it never stays hidden without a way back.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxTipLength = 63;
    // The pop-up menu opens with its top left corner this far above the pointer.
    static constexpr int PopupLift = 25;
    static constexpr int DefaultPollMs = 5000;

    TrayIcon(QWidget& window, const QIcon& icon);
    ~TrayIcon() override;

    // Whether a notification area exists now. By default the platform answers; a test
    // (or a desktop the platform misjudges) can answer instead.
    using Availability = std::function<bool()>;
    void setAvailability(Availability available);
    void setPollInterval(int ms);

    // The hide command's part: the first call of the run adds the icon (TrayIconAdded),
    // later calls change nothing. Answers whether the icon is in a notification area
    // now, that is whether the window can hide and still be brought back.
    bool addOnce();
    // Shutdown: removes the icon, whether or not it was ever added, and stops watching.
    void remove();

    bool isAdded() const { return m_added; }
    bool isInNotificationArea() const { return m_inArea; }
    QString tipText() const { return m_tipText; }
    QSystemTrayIcon& icon() { return *m_icon; }

    QMenu* PopupMenu1 = nullptr;
    QAction* Zobrazit1 = nullptr; // "&Zobrazit", the default item, bold
    QAction* Ukonit2 = nullptr;   // "&Ukončit"

Q_SIGNALS:
    void showRequested();        // double click on the icon, or "&Zobrazit"
    void quitRequested();        // "&Ukončit"
    void iconAdded();            // the icon went into a notification area
    void notificationAreaLost(); // the notification area holding the icon went away

private:
    bool available() const;
    // The first tray command of the run reads the caption; it is kept from then on.
    void freezeTipText();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void poll();
    void putIntoArea();

    QWidget& m_window;
    QSystemTrayIcon* m_icon = nullptr;
    QTimer m_poll;
    Availability m_available;
    QString m_tipText;
    bool m_tipFrozen = false;
    bool m_added = false;  // the window asked for the icon
    bool m_inArea = false; // the icon is in a notification area now
};
