#pragma once

#include "agent/portreopener.h"
#include "link/tcommpack.h"

#include <QString>
#include <functional>

class EventLog;

// Why the port is being opened: the reason decides what the log and the status line say
// about the outcome, and what follows a success.
enum class PortOpenReason {
    StartUp,   // the run begins: the outcome is logged
    Reconnect, // a try of the reopener: a success is logged, a failure is the reopener's
    Command,   // a new port text from a front end: the status line shows a failure
    Reload,    // a new port text from the reloaded file: the status line and the log
};

// The serial line of the run: the framing serial component, the port text in force and
// the reopener that keeps trying a port that failed to open or was lost. Every open goes
// through open(), the one place that reports how it went.
class PortSession
{
public:
    // opened: the port was opened, for the reason given; the engine restarts the link.
    // parent: the owner of the serial component in the object tree.
    PortSession(EventLog& log, std::function<void(PortOpenReason)> opened,
                QObject* parent = nullptr);

    void setReopenInterval(int seconds) { m_reopener.setInterval(seconds); }

    // Takes text as the port text in force and opens the port on it; the log says which
    // port is open now. A port that does not open stays closed: the log's "!Err" line is
    // followed by the reason in Czech, the operating system's reason goes to the error
    // reporter (a reconnect fails quietly until the device is back, and its first
    // failure is logged with its reason by the reopener) and the reopener's tries begin.
    // Answers whether the port opened.
    bool open(const QString& text, PortOpenReason reason);
    // Closes the port and stops the tries: another text is about to be opened, or the
    // run ends.
    void close();

    bool isOpen() const { return m_pack.IsOpen(); }
    // The port text in force ("COM2:9600,N,8,1"): the last one opened or tried.
    const QString& text() const { return m_text; }
    TCommPack& pack() { return m_pack; }
    const TCommPack& pack() const { return m_pack; }
    const PortReopener& reopener() const { return m_reopener; }

private:
    void lost(const QString& reason);
    void logOpened();

    EventLog& m_log;
    std::function<void(PortOpenReason)> m_opened;
    QString m_text;
    QString m_failure; // why the last open failed, in Czech
    TCommPack m_pack;
    PortReopener m_reopener;
};
