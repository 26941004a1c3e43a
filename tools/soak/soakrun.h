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
    QString binDir;        // where sarvik-agent, exchange-sim and libagentvx.so are
    bool agentLog = false; // the agent's request and reply log lines on (more load)
    bool verbose = false;
};

// One soak run: the exchange simulator on a pseudo-terminal, the agent headless on a
// temporary INI file and an ephemeral port on 127.0.0.1, and the clients that torment
// it, for a bounded time. The exchange misbehaves on a schedule: line noise and spoiled
// frames throughout, silence from 55 % to 70 % of the run, and the device pulled (the
// simulator killed, its side of the line gone) at 85 %.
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
    bool m_silenced = false;
    bool m_unsilenced = false;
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
