#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/types.h>

// A child process of the benchmark: started with posix_spawn, its standard output thrown
// away (the agent's log lines cost it the write, as they would to a journal), its standard
// error kept in a file. Stopped with SIGTERM, then SIGKILL after a bounded wait.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // env: extra NAME=VALUE entries (an entry NAME= sets the variable empty). keepFd: a
    // descriptor the child inherits (-1: none).
    bool start(const QString& program, const QStringList& arguments, const QStringList& env,
               const QString& stderrFile, int keepFd = -1);
    // SIGTERM and a wait of at most waitMs; SIGKILL after that. Returns the exit code, or
    // -1 when the process had to be killed or died of a signal.
    int stop(int waitMs = 15000);
    bool running() const;
    pid_t pid() const { return m_pid; }

    // CPU time (user and system, every thread) in nanoseconds so far.
    int64_t cpuNs() const;
    // Resident set size in kB.
    int64_t rssKb() const;

private:
    pid_t m_pid = -1;
};

// Kills every child that is still running (used when the benchmark is interrupted).
void killAllChildren();

// The total of instructions in a callgrind output file, or -1.
int64_t callgrindTotal(const QString& file);

// The instructions spent in the functions whose names start with one of the prefixes,
// inclusive of what they call, from a callgrind output file; -1 when it cannot be read.
// A function that calls another of the list is counted with it twice.
int64_t callgrindInclusive(const QString& file, const QStringList& functionPrefixes);
