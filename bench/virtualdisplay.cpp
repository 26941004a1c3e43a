/*
 * Starts Xvfb through ChildProcess with a pipe whose write end the server inherits, reads the
 * display number that Xvfb writes there, and keeps ":N" as the name until stop. The pipe is polled
 * against a deadline, so a server that never answers within timeoutMs is stopped and start fails.
 */
#include "virtualdisplay.h"

#include "loadclients.h"

#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool VirtualDisplay::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool VirtualDisplay::start(const QString& stderrFile, int timeoutMs)
{
    stop();
    // Xvfb writes the display number it took to this pipe once it accepts connections.
    int fds[2];
    // Both ends are close-on-exec; ChildProcess::start clears the flag on fds[1] only, so the read
    // end does not reach the server.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const bool spawned = m_process.start(QStringLiteral("Xvfb"),
                                         {QStringLiteral("-displayfd"), QString::number(fds[1]),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x1024x24")},
                                         {}, stderrFile, fds[1]);
    ::close(fds[1]); // the server's copy is the only writer left: its end is our end of file
    QByteArray number;
    const int64_t deadline = nowNs() / 1000000 + timeoutMs;
    // Reads until a newline arrives, the deadline passes, the pipe reaches end of file or poll
    // fails; after EINTR the time left is computed again.
    while (spawned && !number.endsWith('\n')) {
        const int64_t left = deadline - nowNs() / 1000000;
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char c[16];
        const ssize_t got = ::read(fds[0], c, sizeof c);
        // A read of 0 means every writer has closed, so the server has ended or closed its end
        // without finishing the line.
        if (got <= 0)
            break;
        number.append(c, got);
    }
    ::close(fds[0]);
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    // E.g. "12\n" gives 12 and the name ":12"; on failure stop() is called even when the spawn
    // failed, and then it returns at once.
    if (!spawned || !number.endsWith('\n') || !ok || display < 0) {
        m_process.stop(5000);
        return false;
    }
    m_name = QStringLiteral(":%1").arg(display);
    return true;
}

void VirtualDisplay::stop()
{
    m_process.stop(5000);
    m_name.clear();
}
