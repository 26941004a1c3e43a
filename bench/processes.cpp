/*
 * Starts benchmark child processes with posix_spawn and keeps their pids in one process-wide set,
 * so killAllChildren can send SIGKILL to every pid that start added and stop has not yet removed.
 * A ChildProcess reads its child's CPU time and resident size from /proc while the child lives, so
 * cpuNs and rssKb only mean something between a successful start and stop. Two free functions
 * parse callgrind output files: one takes the grand total, the other adds up the inclusive costs
 * of the functions whose names match given prefixes.
 */
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
// A function-local static, so the set is built on first use whatever the order of static
// initialization.
std::set<pid_t>& children()
{
    static std::set<pid_t> set;
    return set;
}

void sleepMs(int ms)
{
    // Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}.
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}
} // namespace

void killAllChildren()
{
    // Signals only, with no wait and no reaping, and leaves the pids in the set.
    for (pid_t pid : children())
        ::kill(pid, SIGKILL);
}

bool ChildProcess::start(const QString& program, const QStringList& arguments,
                         const QStringList& env, const QString& stderrFile, int keepFd)
{
    // A bare name is looked up in PATH (valgrind).
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    // argStore owns the bytes that argv points into, so it must outlive posix_spawn; argv[0] is
    // the resolved path.
    std::vector<QByteArray> argStore{QFile::encodeName(path)};
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    // The pointers are taken only once argStore is complete, because a later push_back could
    // reallocate and leave them dangling.
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The benchmark's environment, with the given entries replacing their names.
    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // The name keeps its '=', e.g. "HOME=/root" gives "HOME=", so an override "HOME=x"
        // replaces it but "HOMEDIR=x" does not; an entry with no '=' gives an empty name, which
        // every override starts with, so it is dropped whenever env is not empty.
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool replaced = false;
        for (const QString& x : env)
            replaced = replaced || x.toLocal8Bit().startsWith(name);
        if (!replaced)
            envStore.push_back(entry);
    }
    // Overrides come after the inherited entries, in the order given.
    for (const QString& x : env)
        envStore.push_back(x.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null; standard error is created or truncated, with mode
    // 0644 before the umask.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray errPath = QFile::encodeName(stderrFile);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Clearing F_SETFD also changes the descriptor in this process, and it stays inheritable here
    // for later spawns too.
    if (keepFd >= 0)
        ::fcntl(keepFd, F_SETFD, 0); // inherited: no close-on-exec
    // posix_spawn takes the path as it is and does no PATH search, which is why a bare name was
    // resolved above.
    const int rc =
        posix_spawn(&m_pid, argStore[0].constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A pid of -1 makes running() false and stop() return -1 at once.
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    children().insert(m_pid);
    return true;
}

bool ChildProcess::running() const
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // waitpid returns 0 while the child lives; a child that has exited is reaped by this call, and
    // its status is not kept.
    return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

// Polls every 10 ms after SIGTERM, so waitMs 15000 allows up to 1500 polls; with waitMs at or
// below 0 the loop never runs and the child gets SIGKILL at once.
int ChildProcess::stop(int waitMs)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < waitMs; waited += 10) {
        done = ::waitpid(m_pid, &status, WNOHANG);
        if (done != 0)
            break;
        sleepMs(10);
    }
    // A done still at 0 means the child outlived the wait; the blocking waitpid reaps it after
    // SIGKILL, and status -1 marks it as killed.
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        status = -1;
    }
    children().erase(m_pid);
    m_pid = -1;
    // A child ended by a signal, SIGTERM included, is not WIFEXITED and gives -1.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int64_t ChildProcess::cpuNs() const
{
    // schedstat gives nanoseconds on the CPU per thread; stat's ticks are too coarse for
    // short measurements.
    int64_t total = 0;
    // Once the process is gone its task directory is missing, the list is empty and the sum is 0.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(m_pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid) + QStringLiteral("/schedstat"));
        // The first field of schedstat is the thread's time on the CPU; a file that cannot be read
        // adds nothing.
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

int64_t ChildProcess::rssKb() const
{
    // A line "VmRSS:    1234 kB" gives "1234 kB" after mid and trimmed, and so 1234; without the
    // line, or without the file, the result is -1.
    QFile f(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A "totals:" line wins as soon as it is seen; otherwise the last "summary:" line counts, and -1
// means neither was found or the file could not be read.
int64_t callgrindTotal(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int64_t summary = -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("totals:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
        if (line.startsWith("summary:"))
            summary = line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return summary;
}

int64_t callgrindInclusive(const QString& file, const QStringList& functionPrefixes)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Names are compressed: "fn=(12) name" defines number 12, "fn=(12)" refers to it; the
    // numbers are shared by fn= and cfn=. A cost line is "position cost"; the cost line after
    // a calls= line is the inclusive cost of that call, made in the current function.
    std::map<QByteArray, QByteArray> names;
    // "(12) foo" records names["(12)"] = "foo" and returns "foo"; a later "(12)" returns "foo"; an
    // id never defined returns, and stores, an empty name; a reference without '(' is itself the
    // name.
    const auto nameOf = [&](QByteArray ref) {
        ref = ref.trimmed();
        if (!ref.startsWith('('))
            return ref;
        const qsizetype close = ref.indexOf(')');
        const QByteArray id = ref.left(close + 1);
        const QByteArray name = ref.mid(close + 1).trimmed();
        if (!name.isEmpty())
            names[id] = name;
        return names[id];
    };
    int64_t total = 0;
    bool counting = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // Each fn= line decides, by case-sensitive prefix, whether the cost lines that follow it
        // are counted.
        if (line.startsWith("fn=")) {
            const QString name = QString::fromLatin1(nameOf(line.mid(3)));
            counting = false;
            for (const QString& prefix : functionPrefixes)
                counting = counting || name.startsWith(prefix);
        } else if (line.startsWith("cfn=")) {
            // Only records the compressed name, so later fn= references to the same number
            // resolve; counting is unchanged.
            nameOf(line.mid(4));
        } else if (counting && (std::isdigit(uchar(line[0])) || line[0] == '+' || line[0] == '-' ||
                                line[0] == '*')) {
            // Both the function's own cost lines and the lines after its calls= lines match here,
            // so own cost plus the inclusive cost of its calls makes its inclusive total; "+2 3"
            // adds 3.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 2)
                total += fields[1].toLongLong();
        }
    }
    // A readable file in which no function matches gives 0.
    return total;
}
