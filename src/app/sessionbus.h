#pragma once

// Keeps the window program from starting a message bus of its own.
//
// On X11, Qt asks the session message bus while the window is built (the accessibility
// bridge, the notification-area icon, the global menu bar). Without a bus address in the
// environment and without a user bus at $XDG_RUNTIME_DIR/bus, libdbus then starts a bus for
// the display ("autolaunch": dbus-launch and a dbus-daemon), and both stay after the agent
// has ended. In that case DBUS_SESSION_BUS_ADDRESS is set to an address no bus answers
// ("disabled:"), so that those calls fail at once and Qt uses what needs no bus (the tray
// icon of the X11 notification area, the window's own menu bar). A desktop session with a
// bus is left as it is. Called before the application object exists.
void avoidSessionBusAutolaunch();
