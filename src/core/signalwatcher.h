#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the process's stop and reload requests into Qt signals on the event-loop thread,
// so that the shutdown sequence and a reload run as ordinary handlers. On POSIX systems
// the signal handler only writes a byte into a socket pair: SIGTERM and SIGINT stop,
// SIGHUP (once watchReload() was called) reloads. On Windows the console's Ctrl+C, Ctrl+Break
// and close events stop; there is no reload request.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // Takes SIGHUP as a reload request instead of letting it end the process.
    void watchReload();

Q_SIGNALS:
    void terminationRequested(int signalNumber);
    void reloadRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};
