/*
 * Delivers the process's stop and reload requests as signals of a SignalWatcher on its event loop.
 * On Windows a console handler queues the emission through the global watcher pointer; on POSIX
 * systems each signal handler writes the signal number as one byte into a socket pair, and a
 * notifier on the other end reads it and emits. The destructor restores default handling before
 * closing the descriptors.
 */
#include "core/signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <atomic>
#include <windows.h>

namespace {
std::atomic<SignalWatcher*> g_watcher{nullptr};

// Runs on a thread of its own that the system starts for the event; the request is
// queued to the event loop. Answering TRUE keeps the default handler from ending the
// process before the shutdown sequence has run.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    SignalWatcher* watcher = g_watcher.load();
    if (!watcher)
        return FALSE;
    // Ctrl+C stops as SIGINT; Ctrl+Break, close and every other event stop as SIGTERM.
    const int number = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(
        watcher, [watcher, number] { Q_EMIT watcher->terminationRequested(number); },
        Qt::QueuedConnection);
    return TRUE;
}
} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    g_watcher = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalWatcher::~SignalWatcher()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_watcher = nullptr;
}

void SignalWatcher::watchReload() {}

#else
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};

void onSignal(int number)
{
    // Only write() is called here, which is allowed in a signal handler; each signal number fits
    // in the one byte.
    const char byte = char(number);
    [[maybe_unused]] ssize_t n = ::write(g_fds[0], &byte, 1);
}

void install(int number)
{
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(number, &sa, nullptr);
}
} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    // On failure m_notifier stays null, no handler is installed, and watchReload() then does
    // nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_fds[1], &byte, 1) != 1)
            return;
        if (byte == SIGHUP)
            Q_EMIT reloadRequested();
        else
            Q_EMIT terminationRequested(byte);
    });
    install(SIGTERM);
    install(SIGINT);
}

void SignalWatcher::watchReload()
{
    if (m_notifier)
        install(SIGHUP);
}

SignalWatcher::~SignalWatcher()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
#endif
