/*
 * Keeps the window's tray icon and its two-item menu in step with whether a notification area
 * exists. addOnce() marks the icon as wanted, starts the poll timer and shows the icon if an area
 * is there. poll() hides the icon and emits notificationAreaLost when the area goes, and shows it
 * again while it is still wanted. remove() clears everything. Both tray commands freeze the
 * tooltip first. Clicks reach onActivated, and these handlers run under ErrorReporter::runGuarded.
 */
#include "ui/trayicon.h"

#include "core/errorreporter.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QWidget>

TrayIcon::TrayIcon(QWidget& window, const QIcon& icon) : QObject(&window), m_window(window)
{
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setObjectName(QStringLiteral("TrayIcon"));

    PopupMenu1 = new QMenu(&window);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Zobrazit1 = PopupMenu1->addAction(QStringLiteral("&Zobrazit"));
    Zobrazit1->setObjectName(QStringLiteral("Zobrazit1"));
    QFont bold = Zobrazit1->font();
    bold.setBold(true);
    Zobrazit1->setFont(bold);
    PopupMenu1->setDefaultAction(Zobrazit1);
    Ukonit2 = PopupMenu1->addAction(QStringLiteral("&Ukončit"));
    Ukonit2->setObjectName(QStringLiteral("Ukonit2"));
    connect(Zobrazit1, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(Ukonit2, &QAction::triggered, this, &TrayIcon::quitRequested);

    // The menu is opened by our own handler, not handed to the platform, so that it
    // opens where the agent places it.
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](auto reason) { ErrorReporter::runGuarded([&] { onActivated(reason); }); });

    m_poll.setInterval(DefaultPollMs);
    connect(&m_poll, &QTimer::timeout, this,
            [this] { ErrorReporter::runGuarded([this] { poll(); }); });
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setAvailability(Availability available)
{
    m_available = std::move(available);
}

void TrayIcon::setPollInterval(int ms)
{
    m_poll.setInterval(ms);
}

bool TrayIcon::available() const
{
    // A hook set through setAvailability takes precedence over the platform's answer.
    return m_available ? m_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::freezeTipText()
{
    if (m_tipFrozen)
        return;
    m_tipFrozen = true;
    // A 70-character caption keeps only its first 63 characters.
    m_tipText = m_window.windowTitle().left(MaxTipLength);
    m_icon->setToolTip(m_tipText);
}

bool TrayIcon::addOnce()
{
    freezeTipText();
    if (!m_added) {
        m_added = true;
        // The timer starts even when no area exists yet, so that poll() can add the icon once one
        // appears.
        m_poll.start();
        if (available())
            putIntoArea();
    }
    return m_inArea;
}

void TrayIcon::putIntoArea()
{
    m_icon->show();
    m_inArea = true;
    Q_EMIT iconAdded();
}

void TrayIcon::remove()
{
    freezeTipText();
    m_poll.stop();
    m_icon->hide();
    m_inArea = false;
    // Clearing m_added means a later addOnce() adds the icon again.
    m_added = false;
}

void TrayIcon::poll()
{
    const bool now = available();
    if (m_inArea && !now) {
        m_icon->hide();
        m_inArea = false;
        Q_EMIT notificationAreaLost();
    } else if (!m_inArea && now && m_added) {
        putIntoArea();
    }
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        Q_EMIT showRequested();
        break;
    case QSystemTrayIcon::Context:
        // With the pointer at (500, 700), the menu opens at (500, 675).
        PopupMenu1->popup(QCursor::pos() - QPoint(0, PopupLift));
        break;
    // A single click or a middle click does nothing.
    default:
        break;
    }
}
