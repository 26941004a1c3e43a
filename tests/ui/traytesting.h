#pragma once

// The notification area in window tests: the offscreen platform has none, so the tests
// answer the tray's question themselves, and open its menu as a right click does.

#include "ui/trayicon.h"

#include <QCursor>
#include <QMenu>
#include <QPoint>
#include <QTest>
#include <utility>

namespace sarvik::test {

// Lets available answer whether a notification area exists, asked every 10 ms.
inline void simulateTray(TrayIcon& tray, TrayIcon::Availability available)
{
    tray.setAvailability(std::move(available));
    tray.setPollInterval(10);
}

// Opens the icon's context menu with the pointer at pointer; the menu once it is on
// screen, null if it does not open.
inline QMenu* openTrayMenuAt(TrayIcon& tray, QPoint pointer)
{
    QCursor::setPos(pointer);
    Q_EMIT tray.icon().activated(QSystemTrayIcon::Context);
    return QTest::qWaitFor([&] { return tray.PopupMenu1->isVisible(); }) ? tray.PopupMenu1
                                                                         : nullptr;
}

} // namespace sarvik::test
