#pragma once

#include "processes.h"

#include <QString>

// An X server of the benchmark's own for the window program: Xvfb on a display number it
// picks itself among the free ones (-displayfd), on its local socket only (-nolisten tcp).
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether Xvfb is installed.
    static bool available();
    // Starts the server and waits, at most timeoutMs, until it takes connections.
    bool start(const QString& stderrFile, int timeoutMs = 15000);
    void stop();
    // ":N", what DISPLAY is set to; empty until started.
    const QString& name() const { return m_name; }

private:
    ChildProcess m_process;
    QString m_name;
};
