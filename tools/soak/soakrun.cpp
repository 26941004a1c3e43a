/*
 * Runs one soak from set-up to verdict. start writes a scenario and launches the exchange
 * simulator, waits for its link, writes the agent's INI, and launches the agent on a port just
 * found free; only then does traffic begin. A 100 ms tick takes the FaultSchedule steps by elapsed
 * time and adds line noise and spoiled frames, while other timers add connect/reset churn and
 * short-lived garbage clients. When time is up or the agent exits, endTraffic stops every client,
 * and 1.5 s later stopAgent measures and stops the agent, prints the report and calls finish.
 * finish, which the overall deadline can also reach, kills both processes and emits finished.
 */
#include "soakrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds each wait for a child process to start or to become ready.
constexpr int StartTimeoutMs = 20000;
// garbage opens no new socket while this many are still alive.
constexpr int MaxGarbageClients = 20;

// Runs the event loop until condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before the deadline, so one that holds at expiry still counts as
    // met. Polling runs a nested event loop for 20 ms at a time, so sockets, timers and process
    // output keep being served.
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("NO");
}

// Opens a connection and resets it at once (SO_LINGER 0), often before the agent has
// even accepted it; sometimes a request goes out first, so its reply has nobody to go to.
void connectAndReset(quint16 port, bool sendFirst)
{
    // Non-blocking, so connect returns at once and the reset can come before the handshake ends. A
    // send made too early simply fails, and its result is ignored.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sendFirst) {
        // A read of object 22, in the same three-byte form the tagged clients use.
        const char request[] = {0, 22, 0};
        [[maybe_unused]] const ssize_t n = ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    }
    // Linger on with a zero time makes close send a reset instead of a normal shutdown.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// The moment of the schedule's step with this action in a run of the given length.
qint64 stepAt(FaultStep::Action action, qint64 length)
{
    // Gives -1 when the action is not in the schedule. With a 60 s run, SilenceOn at 55% gives 33.
    for (const FaultStep& step : FaultSchedule)
        if (step.action == action)
            return step.at(length);
    return -1;
}

} // namespace

SoakRun::SoakRun(SoakOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    connect(&m_tick, &QTimer::timeout, this, &SoakRun::onTick);
    connect(&m_churn, &QTimer::timeout, this, &SoakRun::churn);
    connect(&m_garbageTimer, &QTimer::timeout, this, &SoakRun::garbage);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        say(QStringLiteral("soak: the run overran its time limit; stopping everything"));
        finish(2);
    });
    connect(&m_agent, &QProcess::readyReadStandardOutput, this, [this] {
        m_agentPending += m_agent.readAllStandardOutput();
        qsizetype newline;
        // Only complete lines are kept. A partial last line waits in m_agentPending for the rest.
        while ((newline = m_agentPending.indexOf('\n')) >= 0) {
            m_agentLines << QString::fromUtf8(m_agentPending.left(newline));
            m_agentPending.remove(0, newline + 1);
        }
    });
    connect(&m_agent, &QProcess::readyReadStandardError, this, [this] {
        m_agentErrors += QString::fromUtf8(m_agent.readAllStandardError());
        // Only the last 4000 characters of standard error are kept.
        m_agentErrors = m_agentErrors.right(4000);
    });
    // The simulator's log is not needed; it is read so that its pipe never fills.
    connect(&m_exchange, &QProcess::readyReadStandardOutput, this,
            [this] { m_exchange.readAllStandardOutput(); });
}

SoakRun::~SoakRun()
{
    // Kills any child still running, so neither outlives the run.
    for (QProcess* p : {&m_agent, &m_exchange}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void SoakRun::say(const QString& line) const
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void SoakRun::start()
{
    // The time limit is the run's length plus 120 s for start-up and shutdown: a 60 s run gets 180
    // 000 ms, and overrunning it finishes with code 2.
    m_deadline.start((m_options.seconds + 120) * 1000);
    // The order matters. The INI names m_link, which startExchange sets, and the agent reads that
    // INI.
    if (!m_dir.isValid() || !startExchange() || !writeConfiguration() || !startAgent()) {
        finish(2);
        return;
    }
    beginTraffic();
}

bool SoakRun::startExchange()
{
    // 56 extensions (the most the agent's table holds), a TRAP waiting, one more every second.
    QStringList numbers;
    // 200 to 255 inclusive is 56 numbers, the count the slow readers' reply length assumes.
    for (int n = 200; n < 256; ++n)
        numbers << QString::number(n);
    QFile scenario(m_dir.filePath(QStringLiteral("exchange.ini")));
    if (!scenario.open(QIODevice::WriteOnly))
        return false;
    scenario.write("[extensions]\nnumbers = " + numbers.join(u' ').toUtf8() +
                   "\n[traps]\ntrap = 0 L 201|Porucha|Linka 21 mimo provoz\n"
                   "[periodic]\ninterval = 1\ncode = L\nrecipient = 201\nsubject = Soak\n"
                   "body = Hlášení\n");
    scenario.close();

    m_link = m_dir.filePath(QStringLiteral("exchange"));
    m_exchange.setProcessChannelMode(QProcess::SeparateChannels);
    m_exchange.start(m_options.binDir + QStringLiteral("/exchange-sim"),
                     {scenario.fileName(), QStringLiteral("--link"), m_link});
    if (!m_exchange.waitForStarted(StartTimeoutMs)) {
        say(QStringLiteral("soak: cannot start %1/exchange-sim").arg(m_options.binDir));
        return false;
    }
    // The simulator is taken as ready once the link exists as a symbolic link.
    if (!waitFor([this] { return QFileInfo(m_link).isSymLink(); }, StartTimeoutMs)) {
        say(QStringLiteral("soak: the exchange simulator made no port"));
        return false;
    }
    return true;
}

bool SoakRun::writeConfiguration()
{
    const QString store = m_dir.filePath(QStringLiteral("store"));
    // Three mailboxes, each with new, cur and tmp.
    for (const char* box : {"201", "202", "203"})
        for (const char* sub : {"new", "cur", "tmp"})
            QDir().mkpath(store + QLatin1Char('/') + box + QLatin1Char('/') + sub);
    const QByteArray log = m_options.agentLog ? "1" : "0";
    QFile ini(m_dir.filePath(QStringLiteral("Agent.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    // The serial port is the simulator's link path. With agentLog off, the four log switches are
    // 0.
    ini.write("[Set]\nPort=" + m_link.toLocal8Bit() +
              ":9600,N,8,1\nMaxCache=110\nStackable=1\n"
              "[Log]\nCom_In=" +
              log + "\nCom_PureIn=" + log + "\nTCP/IP_In=" + log + "\nTCP/IP_Out=" + log +
              "\n"
              "[Timer]\nInterval=20\nMSGInterval=1000\nTrapInterval=300\nANInterval=200\n"
              "MaxTick=5\nMaxError=2\nMaxErrorTick=10\n"
              "[M602]\nCestaKeKonfiguraciMail602=" +
              store.toLocal8Bit() + "\nCestaKPracovnimuAdresari=" + m_dir.path().toLocal8Bit() +
              "\n[Trapy]\nAdresaPrijemce=201\nTypAdresyPrijemce=L\nSubject=Ustredna\n"
              "ZpravaComOn=Spojeni obnoveno\nZpravaComOff=Spojeni ztraceno\n");
    return true;
}

bool SoakRun::startAgent()
{
    {
        // Listening on port 0 picks a free port. The server closes at the end of this block,
        // before the agent is started on it.
        QTcpServer probe; // an ephemeral port that was free a moment ago
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
    }
    m_agent.start(m_options.binDir + QStringLiteral("/sarvik-agentd"),
                  {QStringLiteral("--config"), m_dir.filePath(QStringLiteral("Agent.ini")),
                   QStringLiteral("--listen-port"), QString::number(m_port)});
    if (!m_agent.waitForStarted(StartTimeoutMs)) {
        say(QStringLiteral("soak: cannot start %1/sarvik-agentd").arg(m_options.binDir));
        return false;
    }
    // Ready when it has loaded the extension numbers: its polls run from then on, and the
    // first mailbox read (which waits for the numbers) is logged whatever the switches.
    const auto ready = [this] {
        return agentLogged(QStringLiteral("Načtena čísla")) ||
               agentLogged(QStringLiteral("<602 ")) || m_agent.state() == QProcess::NotRunning;
    };
    if (!waitFor(ready, StartTimeoutMs) || m_agent.state() == QProcess::NotRunning) {
        say(QStringLiteral("soak: the agent did not come up; its output:\n%1\n%2")
                .arg(m_agentLines.join(u'\n'), m_agentErrors));
        return false;
    }
    // A condition that never holds makes this a plain 500 ms pause that keeps serving events.
    waitFor([] { return false; }, 500); // let start-up settle before the first measurement
    // The baseline for descriptors and memory, taken before any client connects.
    m_before = ProcessProbe::of(m_agent.processId());
    return true;
}

void SoakRun::beginTraffic()
{
    say(QStringLiteral("soak: %1 s against the agent (pid %2) on 127.0.0.1:%3, %4 tagged clients, "
                       "%5 slow readers")
            .arg(m_options.seconds)
            .arg(m_agent.processId())
            .arg(m_port)
            .arg(m_options.clients)
            .arg(m_options.slowReaders));
    for (int i = 0; i < m_options.clients; ++i)
        m_tagged << new TaggedClient(i, m_port, m_stats, this);
    for (int i = 0; i < m_options.slowReaders; ++i)
        m_slow << new SlowReader(i, m_port, m_stats, this);
    for (TaggedClient* c : m_tagged)
        c->start();
    for (SlowReader* r : m_slow)
        r->start();
    m_trafficOn = true;
    // Fault steps and the run's length are measured from here, not from start().
    m_clock.start();
    m_tick.start(100);
    // Three connect/reset cycles per call, so about 150 a second.
    m_churn.start(20);
    m_garbageTimer.start(100);
}

void SoakRun::exchangeCommand(const QByteArray& line)
{
    // Once PullDevice has killed the simulator, commands are dropped.
    if (m_exchange.state() == QProcess::Running)
        m_exchange.write(line + '\n');
}

bool SoakRun::agentLogged(const QString& text, qsizetype from) const
{
    // Searches agent lines from index from onwards. The device-pull check passes the line count at
    // the pull, so only later lines count.
    for (qsizetype i = from; i < m_agentLines.size(); ++i)
        if (m_agentLines[i].contains(text))
            return true;
    return false;
}

void SoakRun::onTick()
{
    if (!m_trafficOn)
        return;
    // An agent that exits during traffic is counted as crashed.
    if (m_agent.state() == QProcess::NotRunning) {
        m_agentCrashed = true;
        endTraffic();
        return;
    }
    const qint64 total = qint64(m_options.seconds) * 1000;
    const qint64 now = m_clock.elapsed();
    if (now >= total) {
        endTraffic();
        return;
    }
    // Takes every step whose moment has passed, in schedule order, each once. A late tick catches
    // up on several. In a 60 s run the steps fall at 33 000, 42 000 and 51 000 ms.
    for (; m_nextStep < std::size(FaultSchedule) && now >= FaultSchedule[m_nextStep].at(total);
         ++m_nextStep)
        takeStep(FaultSchedule[m_nextStep].action);
    // Roughly one tick in 15, and only while the exchange still talks: a third of them spoil a
    // frame, the rest send 64–512 bytes of noise.
    if (!m_silent && !m_pulled && m_random.bounded(15) == 0) {
        if (m_random.bounded(3) == 0) {
            exchangeCommand("corrupt");
            ++m_corrupted;
        } else {
            exchangeCommand("noise " + QByteArray::number(64 + m_random.bounded(449)));
            ++m_noiseBursts;
        }
    }
    // Prints when a tick crosses into a whole second that is a multiple of 5. At now = 5030, 5030
    // / 1000 = 5 and 4930 / 1000 = 4, and 5 % 5 == 0, so it prints.
    if (m_options.verbose && now / 1000 != (now - 100) / 1000 && (now / 1000) % 5 == 0)
        say(QStringLiteral("  %1 s: %2 requests, %3 replies, %4 time-outs, %5")
                .arg(now / 1000)
                .arg(m_stats.requests)
                .arg(m_stats.replies)
                .arg(m_stats.timeouts)
                .arg(ProcessProbe::of(m_agent.processId()).text()));
}

void SoakRun::takeStep(FaultStep::Action action)
{
    switch (action) {
    case FaultStep::SilenceOn:
        // Setting m_silent also stops the random noise and corruption in onTick.
        m_silent = true;
        exchangeCommand("silent on");
        break;
    case FaultStep::SilenceOff:
        m_silent = false;
        exchangeCommand("silent off");
        break;
    case FaultStep::PullDevice:
        // The device goes away: the simulator's end of the line is closed for good.
        m_pulled = true;
        // Records where the agent's output stands, so only later lines can show that the loss was
        // logged.
        m_pulledAtLine = m_agentLines.size();
        m_exchange.kill();
        break;
    }
}

void SoakRun::churn()
{
    for (int i = 0; i < 3; ++i) {
        // Half the cycles send a request before the reset.
        connectAndReset(m_port, m_random.bounded(2) == 0);
        ++m_churned;
    }
}

void SoakRun::garbage()
{
    if (m_garbage.size() >= MaxGarbageClients)
        return;
    auto* socket = new QTcpSocket(this);
    m_garbage << socket;
    ++m_garbageClients;
    const int lifetime = 100 + m_random.bounded(400);
    // 1 to 600 random bytes.
    QByteArray bytes(1 + m_random.bounded(600), Qt::Uninitialized);
    for (char& b : bytes)
        b = char(m_random.bounded(256));
    if (m_random.bounded(4) == 0)
        bytes[0] = 0; // a read of some object, with whatever follows
    // The socket is the context object, so these handlers go with it when it is deleted.
    connect(socket, &QTcpSocket::connected, socket, [this, socket, bytes] {
        socket->write(bytes);
        m_garbageBytes += bytes.size();
    });
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    // Each lives 100–499 ms. Removing it from m_garbage frees its place under the cap. Half the
    // sockets end with a reset and half with a normal close.
    QTimer::singleShot(lifetime, socket, [this, socket] {
        m_garbage.removeOne(socket);
        if (m_random.bounded(2))
            socket->abort();
        else
            socket->disconnectFromHost();
        socket->deleteLater();
    });
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

void SoakRun::endTraffic()
{
    m_trafficOn = false;
    m_tick.stop();
    m_churn.stop();
    m_garbageTimer.stop();
    for (TaggedClient* c : m_tagged)
        c->stop();
    for (SlowReader* r : m_slow)
        r->stop();
    // Garbage sockets still alive are reset. Their own single-shot timers still delete them later.
    for (QTcpSocket* s : m_garbage)
        s->abort();
    // Give the agent a moment to notice every closed connection, then measure.
    QTimer::singleShot(1500, this, &SoakRun::stopAgent);
}

void SoakRun::stopAgent()
{
    QString ending;
    // An agent gone before measurement leaves m_after at its unreadable values.
    if (m_agent.state() == QProcess::NotRunning) {
        m_agentCrashed = true;
    } else {
        m_after = ProcessProbe::of(m_agent.processId());
        // On Unix, terminate sends SIGTERM.
        m_agent.terminate();
        if (!m_agent.waitForFinished(20000)) {
            ending = QStringLiteral("did not end within 20 s of SIGTERM");
            m_agent.kill();
            m_agent.waitForFinished(5000);
            m_agentCrashed = true;
        }
    }
    if (ending.isEmpty()) {
        if (m_agent.exitStatus() == QProcess::CrashExit) {
            m_agentCrashed = true;
            ending = QStringLiteral("CRASHED (%1)").arg(m_agent.errorString());
        } else if (m_agentCrashed) {
            ending = QStringLiteral("ENDED BY ITSELF with exit code %1").arg(m_agent.exitCode());
        } else {
            ending = QStringLiteral("ended by SIGTERM with exit code %1").arg(m_agent.exitCode());
            // Even after SIGTERM, a non-zero exit code fails the run.
            m_agentCrashed = m_agent.exitCode() != 0;
        }
    }
    // After PullDevice the simulator is usually gone already.
    if (m_exchange.state() != QProcess::NotRunning) {
        m_exchange.kill();
        m_exchange.waitForFinished(5000);
    }

    // In seconds, so stepAt reports seconds.
    const qint64 total = qint64(m_options.seconds);
    say(QStringLiteral("  tagged clients: requests %1, replies %2 (busy %3), time-outs %4, "
                       "connections the agent closed %5")
            .arg(m_stats.requests)
            .arg(m_stats.replies)
            .arg(m_stats.busy)
            .arg(m_stats.timeouts)
            .arg(m_stats.dropped));
    say(QStringLiteral(
            "  slow readers: requests %1, bytes read %2, connections the agent closed %3")
            .arg(m_stats.slowRequests)
            .arg(m_stats.slowBytesRead)
            .arg(m_stats.slowDropped));
    say(QStringLiteral("  connect/reset cycles %1, garbage clients %2 (%3 bytes)")
            .arg(m_churned)
            .arg(m_garbageClients)
            .arg(m_garbageBytes));
    say(QStringLiteral("  line noise bursts %1, spoiled frames %2")
            .arg(m_noiseBursts)
            .arg(m_corrupted));
    say(QStringLiteral(
            "  exchange silent from %1 s to %2 s: outage logged %3, restoration logged %4")
            .arg(stepAt(FaultStep::SilenceOn, total))
            .arg(stepAt(FaultStep::SilenceOff, total))
            .arg(yesNo(agentLogged(QStringLiteral("Ústředna není dostupná"))),
                 yesNo(agentLogged(QStringLiteral("Obnova komunikace")))));
    say(QStringLiteral("  device pulled at %1 s: loss logged %2")
            .arg(stepAt(FaultStep::PullDevice, total))
            .arg(yesNo(m_pulled && agentLogged(QStringLiteral("!Err"), m_pulledAtLine))));
    say(QStringLiteral("  agent before: %1").arg(m_before.text()));
    say(QStringLiteral("  agent after:  %1").arg(m_after.text()));
    say(QStringLiteral("  agent: %1").arg(ending));
    say(QStringLiteral("  misdeliveries: %1").arg(m_stats.misdeliveries.size()));
    // Only the first 20 misdeliveries are printed, though all are counted.
    for (const QString& m : m_stats.misdeliveries.mid(0, 20))
        say(QStringLiteral("    ") + m);
    if (m_agentCrashed) {
        say(QStringLiteral("  the agent's last lines:"));
        for (const QString& line : m_agentLines.mid(qMax<qsizetype>(0, m_agentLines.size() - 20)))
            say(QStringLiteral("    ") + line);
        if (!m_agentErrors.isEmpty())
            say(QStringLiteral("  its standard error (end):\n") + m_agentErrors.right(2000));
    }
    // Only a crash or a misdelivery fails the run. The before and after figures are printed but
    // not judged.
    const bool failed = m_agentCrashed || !m_stats.misdeliveries.isEmpty();
    say(failed ? QStringLiteral("soak: FAIL") : QStringLiteral("soak: PASS"));
    finish(failed ? 1 : 0);
}

void SoakRun::finish(int code)
{
    // Code 2 comes from a failed set-up or the time limit, 1 from a failed run, and 0 from a pass.
    m_exitCode = code;
    m_deadline.stop();
    m_tick.stop();
    m_churn.stop();
    m_garbageTimer.stop();
    // In case the deadline or a failed set-up got here without stopAgent, any child still running
    // is killed.
    for (QProcess* p : {&m_agent, &m_exchange}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    emit finished();
}
