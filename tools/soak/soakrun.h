#pragma once

#include "processprobe.h"
#include "soakclients.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

struct SoakOptions
{
    int seconds = 60;
    int clients = 8;
    int slowReaders = 4;
    QString binDir;        // where sarvik-agentd, exchange-sim and libagentvx.so are
    bool agentLog = false; // the agent's request and reply log lines on (more load)
    bool verbose = false;
};

// One step of the exchange's misbehaviour, taken once when the run has reached its share
// of its length.
struct FaultStep
{
    enum Action {
        SilenceOn,  // the exchange stops answering
        SilenceOff, // and answers again
        PullDevice, // the simulator is killed, its side of the line gone for good
    };
    Action action;
    int percent; // of the run's length

    // The moment of the step in a run of the given length (any unit).
    qint64 at(qint64 length) const { return length * percent / 100; }
};

// The exchange's schedule, in the order of time. Line noise and spoiled frames come
// throughout, whenever the exchange talks.
inline constexpr FaultStep FaultSchedule[] = {
    {FaultStep::SilenceOn, 55},
    {FaultStep::SilenceOff, 70},
    {FaultStep::PullDevice, 85},
};

// One soak run: the exchange simulator on a pseudo-terminal, the agent headless on a
// temporary INI file and an ephemeral port on 127.0.0.1, and the clients that torment
// it, for a bounded time. The exchange misbehaves on the FaultSchedule.
class SoakRun : public QObject
{
    Q_OBJECT
public:
    explicit SoakRun(SoakOptions options, QObject* parent = nullptr);
    ~SoakRun() override;

    // Runs to the end (the caller's event loop keeps going until finished()); the exit
    // code is 0 when the agent neither crashed nor gave a client another's reply.
    void start();
    int exitCode() const { return m_exitCode; }

signals:
    void finished();

private:
    bool startExchange();
    bool writeConfiguration();
    bool startAgent();
    void beginTraffic();
    void onTick();
    void churn();
    void garbage();
    void endTraffic();
    void stopAgent();
    void finish(int code);
    void say(const QString& line) const;
    void exchangeCommand(const QByteArray& line);
    void takeStep(FaultStep::Action action);
    bool agentLogged(const QString& text, qsizetype from = 0) const;

    SoakOptions m_options;
    QTemporaryDir m_dir;
    QProcess m_exchange;
    QProcess m_agent;
    QStringList m_agentLines;
    QByteArray m_agentPending;
    QString m_agentErrors;
    quint16 m_port = 0;
    QString m_link;

    SoakStats m_stats;
    QList<TaggedClient*> m_tagged;
    QList<SlowReader*> m_slow;
    QList<QTcpSocket*> m_garbage;
    QTimer m_tick;
    QTimer m_churn;
    QTimer m_garbageTimer;
    QTimer m_deadline; // the whole run, whatever happens
    QElapsedTimer m_clock;
    QRandomGenerator m_random{20261212};

    ProcessProbe m_before;
    ProcessProbe m_after;
    bool m_trafficOn = false;
    size_t m_nextStep = 0; // in FaultSchedule
    bool m_silent = false;
    bool m_pulled = false;
    qsizetype m_pulledAtLine = 0;
    qint64 m_churned = 0;
    qint64 m_garbageClients = 0;
    qint64 m_garbageBytes = 0;
    int m_noiseBursts = 0;
    int m_corrupted = 0;
    bool m_agentCrashed = false;
    int m_exitCode = 0;
};
