// sarvik-bench: measures the agent's relay path against a floor measured in the same run.
// See the README ("Benchmark") for what it does and how to read its table.

#include "benchdevice.h"
#include "common/dovecotserver.h"
#include "floorservers.h"
#include "imap/imappoller.h"
#include "link/framecodec.h"
#include "loadclients.h"
#include "network/mailconfig.h"
#include "processes.h"
#include "timedwaitfloor.h"
#include "virtualdisplay.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Options
{
    int roundTrips = 20000; // per server in the latency phase
    int blocks = 10;        // the latency phase alternates servers in this many blocks
    int hits = 100000;      // cache hits per server in the throughput phase
    int clients = 64;       // clients of the throughput phase
    int idle = 1000;        // idle clients beside the active one
    int64_t rssRequests = 1000000;
    int callgrindRequests = 2000;
    int mailRoundTrips = 100000;        // per agent in the mail phase: some seconds of TRAP mails
    int windowRequests = 4000;          // per agent and kind in the window phase, one every 5 ms
    int windowCallgrindRequests = 2000; // per callgrind step of the window phase
    bool pin = true;
    bool valgrind = true;
    bool keep = false;   // keep the folder with the INI files, logs and callgrind outputs
    QString agent;       // the agent's program; empty: sarvik-agentd beside the benchmark
    QByteArrayList only; // the phases to run; all when empty

    bool runs(const char* phase) const { return only.isEmpty() || only.contains(phase); }
};

// A listening socket on 127.0.0.1 with an ephemeral port.
int listenLocal(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A free port for the agent to listen on (the agent binds it itself).
uint16_t freePort()
{
    uint16_t port = 0;
    const int fd = listenLocal(&port);
    ::close(fd);
    return port;
}

QString selfPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString binDir()
{
    return QFileInfo(selfPath()).absolutePath();
}

void sleepMs(int ms)
{
    ::usleep(useconds_t(ms) * 1000);
}

// ---- what the clients send ----

// A write request: the agent forwards it every time (only reads are cached).
Exchange forwardedRequest(int i)
{
    const QByteArray request("\x01\x03", 2);
    QByteArray r = request + char(i % 8) + QByteArray("\x01\x02\x03\x04", 4);
    return {r, BenchDevice::replyTo(r)};
}

// The same request framed, for the forwarder that knows no framing: the client plays the
// agent's part and the sequence byte.
Exchange framedRequest(int i)
{
    const Exchange x = forwardedRequest(i);
    const uint8_t seq = uint8_t(1 + i % 255);
    return {encodeFrame(seq, x.request), encodeFrame(seq, x.reply)};
}

const QByteArray CachedRead("\x00\x00\x00", 3); // read of object 0: fresh for an hour

Exchange cachedRead(int)
{
    return {CachedRead, BenchDevice::replyTo(CachedRead)};
}

// A read of an authorisation table (object 5): fresh for two minutes, what a workstation
// asks again and again.
const QByteArray TableRead("\x00\x05\x00", 3);

Exchange tableRead(int)
{
    return {TableRead, BenchDevice::replyTo(TableRead)};
}

// ---- the servers under test ----

// The agent on Qt's own event dispatchers instead of its epoll one.
const QStringList QtGlib{QStringLiteral("SARVIK_EVENT_DISPATCHER=qt"),
                         QStringLiteral("QT_NO_GLIB=")};
const QStringList QtUnix{QStringLiteral("SARVIK_EVENT_DISPATCHER=qt"),
                         QStringLiteral("QT_NO_GLIB=1")};

struct Server
{
    enum Kind {
        FloorForwarder, // this program's minimal forwarder to a device line, without framing
        FixedReply,     // this program's server that answers every request with one reply
        Agent,
    };

    Server(QString name, Kind kind, bool quiet = true, QStringList env = {})
        : name(std::move(name)), kind(kind), quiet(quiet), env(std::move(env))
    {
    }

    const QString name;
    const Kind kind;
    const bool quiet;       // an agent with every log switch off
    QStringList env;        // an agent's extra environment
    int trapIntervalMs = 0; // an agent's TRAP polls; 0: none
    int msgIntervalMs = 0;  // an agent's mailbox reads; 0: none
    QString mailLibrary;    // an agent's mail library; empty: none (mail off)
    QByteArray mailIni;     // an agent's [M602] lines
    bool status = false;    // an agent with its status endpoint listening (never scraped)
    QString program;        // an agent's program; empty: the run's (--agent)
    QString display;        // an agent started with its window on this X display; empty:
                            // started with --headless
    uint16_t port = 0;
    ChildProcess process;
    QString line; // its device line, if any
    int64_t requests = 0;
};

QByteArray agentIni(const Server& s)
{
    QByteArray ini = "[Set]\nPort=" + s.line.toLocal8Bit() +
                     ":9600,N,8,1\nMaxCache=110\nListenAddress=127.0.0.1\nMaxClients=0\n";
    if (s.status)
        ini += "StatusAddress=127.0.0.1:0\n";
    if (s.quiet)
        ini += "[Log]\nCom_In=0\nCom_PureIn=0\nCom_Out=0\nCom_LocOut=0\nTCP/IP_In=0\n"
               "TCP/IP_Out=0\nExtent=0\n";
    // The agent's own polling is off, so that every packet on the line is a client's (but
    // the TRAP polls of the mail phase and the mailbox reads of the imap phase); the main
    // tick still runs (time-outs, the extension numbers at start).
    ini += "[Timer]\nInterval=100\nMSGInterval=" + QByteArray::number(s.msgIntervalMs) +
           "\nTrapInterval=" + QByteArray::number(s.trapIntervalMs) + "\nANInterval=0\n";
    ini += s.mailIni;
    return ini;
}

// The agent under test: the service program beside the benchmark, or --agent PROGRAM (the
// window program, say, to compare the two).
QString g_agentProgram;

// Starts the agent (or valgrind running it) and waits until it forwards requests.
bool startAgent(Server& s, const QString& dir, const QStringList& wrapper, int readyMs)
{
    const QString ini = dir + QLatin1Char('/') + s.name + QStringLiteral(".ini");
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly) || f.write(agentIni(s)) < 0)
        return false;
    f.close();
    s.port = freePort();
    QStringList args = wrapper;
    args << (s.program.isEmpty() ? g_agentProgram : s.program);
    // --headless for the window program; the service program takes it and runs as ever.
    if (s.display.isEmpty())
        args << QStringLiteral("--headless");
    args << QStringLiteral("--config") << ini << QStringLiteral("--listen-port")
         << QString::number(s.port) << QStringLiteral("--mail-library")
         << (s.mailLibrary.isEmpty() ? dir + QStringLiteral("/no-mail-library.so") : s.mailLibrary);
    const QString program = args.takeFirst();
    if (!s.process.start(program, args, s.env, dir + QLatin1Char('/') + s.name + ".stderr"))
        return false;
    const int64_t deadline = nowNs() + int64_t(readyMs) * 1000000;
    while (nowNs() < deadline && s.process.running()) {
        const int fd = connectLocal(s.port, 200);
        if (fd < 0) {
            sleepMs(20);
            continue;
        }
        // An agent that polls must load its extension numbers at its first tick (100 ms)
        // before a client takes the link: a request that comes first makes it drop that
        // action, and it would never poll.
        if (s.trapIntervalMs > 0)
            sleepMs(300);
        // Busy until the agent's own start-up query has been answered.
        for (int tries = 0; tries < 500 && nowNs() < deadline; ++tries) {
            const RoundTripStats st = roundTrips(fd, 1, forwardedRequest, nullptr, readyMs);
            if (st.ok == 1) {
                ::close(fd);
                return true;
            }
            if (st.timedOut)
                break;
            sleepMs(10);
        }
        ::close(fd);
    }
    return false;
}

bool startReference(Server& s, const QString& dir, const QString& mode, const QStringList& wrapper)
{
    const int fd = listenLocal(&s.port);
    if (fd < 0)
        return false;
    QStringList args = wrapper;
    args << selfPath() << mode << QString::number(fd);
    if (!s.line.isEmpty())
        args << s.line;
    const QString program = args.takeFirst();
    const bool ok =
        s.process.start(program, args, {}, dir + QLatin1Char('/') + s.name + ".stderr", fd);
    ::close(fd);
    return ok;
}

// Starts a server of any kind, under wrapper (valgrind) when given; an agent is started
// when it forwards requests, at most readyMs after it was spawned.
bool startServer(Server& s, const QString& dir, const QStringList& wrapper = {},
                 int readyMs = 20000)
{
    switch (s.kind) {
    case Server::FloorForwarder:
        return startReference(s, dir, QStringLiteral("--floor-forwarder"), wrapper);
    case Server::FixedReply:
        return startReference(s, dir, QStringLiteral("--fixed-reply"), wrapper);
    case Server::Agent:
        return startAgent(s, dir, wrapper, readyMs);
    }
    return false;
}

// ---- the targets ----

// The figures the agent can be held to.
enum class Figure {
    RoundTripP50,           // ratio to the floor forwarder
    RoundTripP99,           // ratio to the floor forwarder
    CacheHitRate,           // ratio to the fixed-reply server
    ActiveBesideIdle,       // ratio of the active client's p50 beside the idle ones to alone
    RssGrowth,              // kB between the two marks of the memory phase, shown as "flat"
    InstructionsPerForward, // callgrind's count; a failed count (-1) never meets a target
    InstructionsPerHit,     // callgrind's count
    MailRoundTripP99,       // ratio to the agent with the mail library off
    MailEntryPointMs,       // the longest call into the mail library, ms
    ImapCommandsPerMailbox, // IMAP commands of one look when nothing changed, per mailbox
    EndpointOverhead,       // instructions per forwarded request, endpoint on over off
    WindowP50,              // ratio of the window program's p50 to the same program headless
    WindowP99,              // the same at p99
    WindowInstructions,     // ratio of instructions per request, window over headless
};

struct Target
{
    Figure figure;
    const char* server;
    enum Bound {
        AtMost,
        AtLeast,
    } bound;
    double limit;
};

// What the agent must reach. A figure of a server without a row here is measured and
// printed for comparison only.
const Target Targets[] = {
    {Figure::RoundTripP50, "agent-quiet", Target::AtMost, 1.15},
    {Figure::RoundTripP50, "agent-default-log", Target::AtMost, 1.15},
    {Figure::RoundTripP99, "agent-quiet", Target::AtMost, 2.0},
    {Figure::RoundTripP99, "agent-default-log", Target::AtMost, 2.0},
    {Figure::CacheHitRate, "agent-quiet", Target::AtLeast, 0.90},
    {Figure::CacheHitRate, "agent-default-log", Target::AtLeast, 0.90},
    {Figure::ActiveBesideIdle, "agent-quiet", Target::AtMost, 2.0},
    {Figure::RssGrowth, "agent-default-log", Target::AtMost, 256},
    {Figure::InstructionsPerForward, "agent-quiet", Target::AtMost, 12000},
    {Figure::InstructionsPerForward, "agent-default-log", Target::AtMost, 15600},
    {Figure::InstructionsPerHit, "agent-quiet", Target::AtMost, 4000},
    {Figure::MailRoundTripP99, "agent-mail-answers", Target::AtMost, 1.2},
    {Figure::MailRoundTripP99, "agent-mail-down", Target::AtMost, 1.2},
    {Figure::MailRoundTripP99, "agent-mail-silent", Target::AtMost, 1.2},
    {Figure::MailEntryPointMs, "agent-mail-answers", Target::AtMost, 5},
    {Figure::MailEntryPointMs, "agent-mail-down", Target::AtMost, 5},
    {Figure::MailEntryPointMs, "agent-mail-silent", Target::AtMost, 5},
    {Figure::MailRoundTripP99, "agent-imap", Target::AtMost, 1.2},
    {Figure::MailEntryPointMs, "agent-imap", Target::AtMost, 5},
    {Figure::ImapCommandsPerMailbox, "agent-imap", Target::AtMost, 1.0},
    {Figure::EndpointOverhead, "agent-quiet-endpoint", Target::AtMost, 1.05},
    {Figure::EndpointOverhead, "agent-default-log-endpoint", Target::AtMost, 1.05},
    {Figure::WindowP50, "agent-window", Target::AtMost, 1.2},
    {Figure::WindowP99, "agent-window", Target::AtMost, 2.0},
    {Figure::WindowInstructions, "agent-window", Target::AtMost, 2.0},
};

const Target* targetFor(Figure figure, const Server& s)
{
    for (const Target& t : Targets)
        if (t.figure == figure && s.name == QLatin1String(t.server))
            return &t;
    return nullptr;
}

// ---- the table ----

struct Row
{
    QString figure;
    QString measured;
    QString target;
    int met = -1; // 1 met, 0 not met, -1 no target
};
std::vector<Row> g_rows;

QString ratio(double r)
{
    return QString::number(r, 'f', 2) + QStringLiteral("x");
}

bool isCount(Figure f)
{
    return f == Figure::InstructionsPerForward || f == Figure::InstructionsPerHit;
}

bool isRatio(Figure f)
{
    return !isCount(f) && f != Figure::RssGrowth && f != Figure::MailEntryPointMs &&
           f != Figure::ImapCommandsPerMailbox;
}

// A row of the table, printed at once too; value is what the target (if any) judges.
void addRow(const QString& figure, const QString& measured, const Target* target = nullptr,
            double value = 0)
{
    Row row{figure, measured, {}, -1};
    if (target) {
        const bool atMost = target->bound == Target::AtMost;
        if (target->figure == Figure::RssGrowth)
            row.target = QStringLiteral("flat");
        else
            row.target =
                (atMost ? QStringLiteral("<= ") : QStringLiteral(">= ")) +
                (isRatio(target->figure) ? ratio(target->limit) : QString::number(target->limit));
        const bool counted = !isCount(target->figure) || value > 0;
        row.met = counted && (atMost ? value <= target->limit : value >= target->limit) ? 1 : 0;
    }
    g_rows.push_back(row);
    std::printf("  %s: %s\n", qPrintable(figure), qPrintable(measured));
    std::fflush(stdout);
}

void addRatio(const QString& figure, double value, double floor, const QString& detail,
              const Target* target = nullptr)
{
    const double r = floor > 0 ? value / floor : 0;
    addRow(figure, ratio(r) + QStringLiteral("  (") + detail + QLatin1Char(')'), target, r);
}

void printTable()
{
    int w = 6;
    int m = 8;
    for (const Row& r : g_rows) {
        w = std::max(w, int(r.figure.size()));
        m = std::max(m, int(r.measured.size()));
    }
    std::printf("\n%-*s  %-*s  %-10s  %s\n", w, "figure", m, "measured", "target", "");
    std::printf("%s\n", QByteArray(w + m + 24, '-').constData());
    for (const Row& r : g_rows)
        std::printf("%-*s  %-*s  %-10s  %s\n", w, qPrintable(r.figure), m, qPrintable(r.measured),
                    qPrintable(r.target), r.met < 0 ? "" : (r.met ? "met" : "NOT MET"));
}

QString us(int64_t ns)
{
    return QString::number(double(ns) / 1000.0, 'f', 1) + QStringLiteral(" us");
}

void onSignal(int)
{
    killAllChildren();
    _exit(130);
}

// The CPUs the run may use but the one everything is pinned to: where the mail servers of
// the imap phase and the mail client playing on their mailboxes run, since on a site they
// run on other machines and their work is no cost of the agent's. Empty when not pinned or
// when there is no other CPU.
cpu_set_t g_otherCpus;
bool g_haveOtherCpus = false;

// Runs the calling thread on the other CPUs while it lives (and so the processes it
// starts meanwhile), then on what it ran on before.
class OnOtherCpus
{
public:
    OnOtherCpus()
    {
        m_moved = g_haveOtherCpus && sched_getaffinity(0, sizeof m_before, &m_before) == 0 &&
                  sched_setaffinity(0, sizeof g_otherCpus, &g_otherCpus) == 0;
    }
    ~OnOtherCpus()
    {
        if (m_moved)
            sched_setaffinity(0, sizeof m_before, &m_before);
    }
    OnOtherCpus(const OnOtherCpus&) = delete;
    OnOtherCpus& operator=(const OnOtherCpus&) = delete;

private:
    cpu_set_t m_before;
    bool m_moved = false;
};

void pinToOneCpu()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            last = c;
    if (last < 0)
        return;
    g_otherCpus = set;
    CPU_CLR(last, &g_otherCpus);
    g_haveOtherCpus = CPU_COUNT(&g_otherCpus) > 0;
    CPU_ZERO(&set);
    CPU_SET(last, &set);
    sched_setaffinity(0, sizeof set, &set);
    std::printf("all processes pinned to CPU %d\n", last);
}

int descriptorCount(const ChildProcess& p)
{
    int n = 0;
    if (DIR* d = ::opendir(QStringLiteral("/proc/%1/fd").arg(p.pid()).toLocal8Bit().constData())) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

// Waits until the process holds at least count descriptors (the agent has accepted its
// clients), at most timeMs.
bool waitForDescriptors(const ChildProcess& p, int count, int timeMs)
{
    const int64_t deadline = nowNs() + int64_t(timeMs) * 1000000;
    for (;;) {
        if (descriptorCount(p) >= count)
            return true;
        if (nowNs() >= deadline)
            return false;
        sleepMs(10);
    }
}

// The descriptor count once it has stopped changing (closed clients forgotten), at most
// after a few seconds.
int settledDescriptorCount(const ChildProcess& p)
{
    int last = descriptorCount(p);
    for (int i = 0; i < 50; ++i) {
        sleepMs(100);
        const int now = descriptorCount(p);
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

// ---- measurements the phases share ----

struct Latency
{
    std::vector<int64_t> ns;
    std::vector<int64_t> blockP50, blockP99; // per block: servers side by side in time
    int64_t cpuNs = 0;
    int64_t requests = 0;
    RoundTripStats failures;
};

// Round trips on every server in blocks, the servers alternating from block to block so
// that the machine's drift hits all of them alike: measure makes one block's round trips on
// the server's connection (the block's number and its size given) and puts their times in
// ns; the block's p50 and p99, every time, the answered requests and the failures are
// kept.
using BlockMeasure = std::function<RoundTripStats(Server& s, int fd, int block, int perBlock,
                                                  std::vector<int64_t>& ns, Latency& l)>;
std::map<QString, Latency> alternateInBlocks(std::vector<Server*> servers, int count, int blocks,
                                             const BlockMeasure& measure)
{
    std::map<QString, Latency> result;
    std::map<QString, int> fds;
    for (Server* s : servers)
        fds[s->name] = connectLocal(s->port);
    const int perBlock = std::max(1, count / blocks);
    for (int b = 0; b < blocks; ++b) {
        std::rotate(servers.begin(), servers.begin() + 1, servers.end());
        for (Server* s : servers) {
            Latency& l = result[s->name];
            std::vector<int64_t> block;
            const RoundTripStats st = measure(*s, fds[s->name], b, perBlock, block, l);
            l.blockP50.push_back(percentile(block, 0.5));
            l.blockP99.push_back(percentile(block, 0.99));
            l.ns.insert(l.ns.end(), block.begin(), block.end());
            l.requests += st.ok;
            l.failures += st; // its ok is not read: requests counts the answered ones
        }
    }
    for (auto& [name, fd] : fds)
        ::close(fd);
    return result;
}

// Forwarded round trips back to back, with the servers' processor time.
std::map<QString, Latency> measureLatency(std::vector<Server*> servers, int count, int blocks)
{
    return alternateInBlocks(
        servers, count, blocks,
        [](Server& s, int fd, int, int perBlock, std::vector<int64_t>& ns, Latency& l) {
            const bool framed = s.kind == Server::FloorForwarder;
            const int64_t cpu0 = s.process.cpuNs();
            const RoundTripStats st =
                roundTrips(fd, perBlock, framed ? framedRequest : forwardedRequest, &ns);
            l.cpuNs += s.process.cpuNs() - cpu0;
            s.requests += st.ok + st.busy;
            return st;
        });
}

// The median over the blocks of a's figure over b's.
double blockRatio(const std::vector<int64_t>& a, const std::vector<int64_t>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0)
            r.push_back(double(a[i]) / double(b[i]));
    if (r.empty())
        return 0;
    std::nth_element(r.begin(), r.begin() + long(r.size() / 2), r.end());
    return r[r.size() / 2];
}

// The instructions of one run of a server under callgrind that serves the given number of
// forwarded requests and cache hits (replies, for the fixed-reply server), or -1. The
// phase takes differences of such runs, so that start-up and shutdown cancel out.
int64_t countedRun(Server& s, const QString& dir, int forwarded, int hits,
                   const std::function<Exchange(int)>& hit = cachedRead, QString* outFile = nullptr)
{
    static int run = 0;
    const QString out = dir + QStringLiteral("/callgrind.%1.out").arg(++run);
    if (outFile)
        *outFile = out;
    const QStringList wrapper{QStringLiteral("valgrind"), QStringLiteral("--tool=callgrind"),
                              QStringLiteral("--callgrind-out-file=") + out};
    if (!startServer(s, dir, wrapper, 120000)) {
        s.process.stop(60000);
        return -1;
    }
    const int fd = connectLocal(s.port, 60000);
    bool ok = fd >= 0;
    const bool framed = s.kind == Server::FloorForwarder;
    if (ok && forwarded > 0)
        ok = roundTrips(fd, forwarded, framed ? framedRequest : forwardedRequest, nullptr, 60000)
                 .ok == forwarded;
    if (ok && hits > 0) {
        // The first read is forwarded and fills the cache; the counted ones are hits.
        if (s.kind == Server::Agent)
            ok = roundTrips(fd, 1, hit, nullptr, 60000).ok == 1;
        ok = ok && roundTrips(fd, hits, hit, nullptr, 60000).ok == hits;
    }
    if (fd >= 0)
        ::close(fd);
    const int code = s.process.stop(120000);
    if (!ok || code != 0)
        return -1;
    return callgrindTotal(out);
}

// Why this run counts no instructions, or nothing when it does.
const char* noCallgrindReason(const Options& o)
{
    if (!o.valgrind)
        return "--no-valgrind";
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
        return "valgrind is not installed";
    return nullptr;
}

// Instructions per request from two counted runs that differ by n requests; -1 when
// either run failed.
int64_t perRequest(int64_t base, int64_t more, int n)
{
    return base > 0 && more > 0 ? (more - base) / n : -1;
}

// ---- the phases ----

// What every phase works with: the options, the run's folder and the servers.
struct Bench
{
    Options o;
    QString dir;
    Server floor{QStringLiteral("floor"), Server::FloorForwarder};
    Server fixed{QStringLiteral("fixed-reply"), Server::FixedReply};
    Server quiet{QStringLiteral("agent-quiet"), Server::Agent};
    Server loud{QStringLiteral("agent-default-log"), Server::Agent, false};
    Server glib{QStringLiteral("agent-quiet-glib"), Server::Agent, true, QtGlib};
    Server unix_{QStringLiteral("agent-quiet-unix"), Server::Agent, true, QtUnix};

    // In the order they start and stop.
    std::vector<Server*> all() { return {&floor, &fixed, &quiet, &loud, &glib, &unix_}; }
    // In the order their rows appear.
    std::vector<Server*> agents() { return {&quiet, &loud, &glib, &unix_}; }
};

// Forwarded round trips and CPU per request.
void latencyPhase(Bench& b, int number)
{
    std::printf("\n[%d] forwarded round trips: %d per server in %d alternating blocks\n", number,
                b.o.roundTrips, b.o.blocks);
    std::fflush(stdout);
    std::vector<Server*> servers{&b.floor};
    for (Server* s : b.agents())
        servers.push_back(s);
    auto lat = measureLatency(servers, b.o.roundTrips, b.o.blocks);
    const Latency& f = lat[b.floor.name];
    const int64_t f50 = percentile(f.ns, 0.5), f99 = percentile(f.ns, 0.99);
    const double fCpu = f.requests ? double(f.cpuNs) / double(f.requests) : 0;
    for (Server* s : b.agents()) {
        const Latency& l = lat[s->name];
        if (l.failures.busy || l.failures.wrong || l.failures.timedOut)
            std::printf("  %s: %d busy, %d wrong, %d timed out\n", qPrintable(s->name),
                        l.failures.busy, l.failures.wrong, l.failures.timedOut);
        const int64_t p50 = percentile(l.ns, 0.5), p99 = percentile(l.ns, 0.99);
        // The ratio is the median of the blocks' ratios: a block's servers ran side by side,
        // so a load that came and went on the shared machine shifts whole blocks, not ratios.
        addRatio(QStringLiteral("round trip p50, %1 / floor").arg(s->name),
                 blockRatio(l.blockP50, f.blockP50), 1.0,
                 us(p50) + QStringLiteral(" vs ") + us(f50) + QStringLiteral(" overall"),
                 targetFor(Figure::RoundTripP50, *s));
        addRatio(QStringLiteral("round trip p99, %1 / floor").arg(s->name),
                 blockRatio(l.blockP99, f.blockP99), 1.0,
                 us(p99) + QStringLiteral(" vs ") + us(f99) + QStringLiteral(" overall"),
                 targetFor(Figure::RoundTripP99, *s));
        const double cpu = l.requests ? double(l.cpuNs) / double(l.requests) : 0;
        addRatio(QStringLiteral("CPU per forwarded request, %1 / floor").arg(s->name), cpu, fCpu,
                 us(int64_t(cpu)) + QStringLiteral(" vs ") + us(int64_t(fCpu)));
    }
}

// Cache hits per second against the fixed-reply server.
void hitsPhase(Bench& b, int number)
{
    const Options& o = b.o;
    std::printf("\n[%d] cache hits: %d clients, %d replies per server, three alternating rounds\n",
                number, o.clients, o.hits);
    std::fflush(stdout);
    for (Server* s : b.agents()) {
        const int fd = connectLocal(s->port);
        roundTrips(fd, 1, cachedRead, nullptr); // fills the cache
        ::close(fd);
    }
    std::map<QString, double> rates;
    std::vector<Server*> order{&b.fixed};
    for (Server* s : b.agents())
        order.push_back(s);
    for (int round = 0; round < 3; ++round) {
        // Each round in another order, so that no server always follows the same one.
        std::rotate(order.begin(), order.begin() + 2, order.end());
        for (Server* s : order) {
            int wrong = 0;
            const double r =
                closedLoopRate(s->port, o.clients, cachedRead(0), o.hits / 3, 60000, &wrong);
            rates[s->name] += r / 3;
            s->requests += o.hits / 3;
            if (wrong)
                std::printf("  %s: %d wrong replies\n", qPrintable(s->name), wrong);
        }
    }
    for (Server* s : b.agents())
        addRatio(QStringLiteral("cache hits/s, %1 / fixed reply").arg(s->name), rates[s->name],
                 rates[b.fixed.name],
                 QStringLiteral("%1/s vs %2/s")
                     .arg(qint64(rates[s->name]))
                     .arg(qint64(rates[b.fixed.name])),
                 targetFor(Figure::CacheHitRate, *s));
}

// The active client beside idle ones.
void idlePhase(Bench& b, int number)
{
    const Options& o = b.o;
    std::printf("\n[%d] active client alone and beside %d idle clients\n", number, o.idle);
    std::fflush(stdout);
    const int perRound = std::max(500, std::max(1000, o.roundTrips / 4) / 3);
    for (Server* s : {&b.floor, &b.quiet, &b.unix_, &b.glib}) {
        // Three rounds of alone, then with the crowd; the ratio is the median of the
        // rounds' ratios, so that a load passing on the shared machine does not decide it.
        const std::vector<Server*> one{s};
        std::vector<int64_t> alone50, crowded50;
        std::vector<int64_t> alone, crowded;
        int64_t burst = -1;
        size_t connected = 0;
        for (int r = 0; r < 3; ++r) {
            auto a = measureLatency(one, perRound, 1);
            const int before = settledDescriptorCount(s->process);
            const int64_t t0 = nowNs();
            std::vector<int> idle = openIdle(s->port, o.idle, 60000);
            connected = idle.size();
            const bool accepted = waitForDescriptors(s->process, before + o.idle, 60000);
            if (r == 0 && accepted)
                burst = nowNs() - t0;
            auto c = measureLatency(one, perRound, 1);
            alone50.push_back(percentile(a[s->name].ns, 0.5));
            crowded50.push_back(percentile(c[s->name].ns, 0.5));
            alone.insert(alone.end(), a[s->name].ns.begin(), a[s->name].ns.end());
            crowded.insert(crowded.end(), c[s->name].ns.begin(), c[s->name].ns.end());
            closeAll(idle);
            // Measured on only when the server has let its clients go: their
            // disconnections would cost the shared CPU in the middle of a measurement.
            for (int i = 0; i < 3000 && descriptorCount(s->process) > before; ++i)
                sleepMs(10);
        }
        addRatio(QStringLiteral("active p50 with %1 idle / alone, %2").arg(o.idle).arg(s->name),
                 blockRatio(crowded50, alone50), 1.0,
                 us(percentile(crowded, 0.5)) + QStringLiteral(" vs ") +
                     us(percentile(alone, 0.5)) + QStringLiteral(" overall"),
                 targetFor(Figure::ActiveBesideIdle, *s));
        addRow(QStringLiteral("burst of %1 connects accepted, %2").arg(o.idle).arg(s->name),
               burst >= 0
                   ? QString::number(double(burst) / 1e6, 'f', 0) + QStringLiteral(" ms")
                   : QStringLiteral("%1 connected, not all accepted in 60 s").arg(connected));
    }
}

// Memory over many requests.
void rssPhase(Bench& b, int number)
{
    Server& s = b.loud;
    std::printf("\n[%d] RSS of the agent with the default log switches up to %lld requests\n",
                number, static_cast<long long>(b.o.rssRequests));
    std::fflush(stdout);
    const int fd = connectLocal(s.port);
    int64_t rss4 = -1, rssEnd = -1;
    const int64_t t0 = nowNs();
    for (const int64_t mark : {int64_t(10000), b.o.rssRequests}) {
        while (s.requests < mark) {
            const int step = int(std::min<int64_t>(10000, mark - s.requests));
            const RoundTripStats st = roundTrips(fd, step, forwardedRequest, nullptr);
            s.requests += st.ok + st.busy;
            if (st.timedOut || st.wrong) {
                std::printf("  stopped: %d wrong, %d timed out\n", st.wrong, st.timedOut);
                break;
            }
        }
        (mark == 10000 ? rss4 : rssEnd) = s.process.rssKb();
        if (mark == 10000 && b.o.rssRequests <= 10000)
            rssEnd = rss4;
    }
    ::close(fd);
    addRow(QStringLiteral("RSS after 10^4 -> %1 requests").arg(s.requests),
           QStringLiteral("%1 kB -> %2 kB (%3 s)")
               .arg(rss4)
               .arg(rssEnd)
               .arg(double(nowNs() - t0) / 1e9, 0, 'f', 0),
           targetFor(Figure::RssGrowth, s), double(rssEnd - rss4));
}

// Instructions per request, counted by callgrind on servers of its own.
void callgrindPhase(Bench& b, int number)
{
    if (const char* reason = noCallgrindReason(b.o)) {
        std::printf("\n[%d] callgrind: skipped (%s)\n", number, reason);
        return;
    }
    const int n = b.o.callgrindRequests;
    std::printf("\n[%d] callgrind: instructions per request, by difference of runs with %d "
                "and %d requests\n",
                number, n, 2 * n);
    std::fflush(stdout);
    const std::pair<Server*, bool> counted[] = {
        {&b.quiet, true}, {&b.loud, true}, {&b.glib, false}, {&b.unix_, false}};
    for (const auto& [s, withHits] : counted) {
        const int64_t base = countedRun(*s, b.dir, n, withHits ? n : 0);
        const int64_t more = countedRun(*s, b.dir, 2 * n, withHits ? n : 0);
        const int64_t perFwd = perRequest(base, more, n);
        addRow(QStringLiteral("instructions per forwarded request, %1").arg(s->name),
               QString::number(perFwd), targetFor(Figure::InstructionsPerForward, *s),
               double(perFwd));
        if (withHits) {
            const int64_t moreHits = countedRun(*s, b.dir, n, 2 * n);
            const int64_t perHit = perRequest(base, moreHits, n);
            addRow(QStringLiteral("instructions per cache hit, %1").arg(s->name),
                   QString::number(perHit), targetFor(Figure::InstructionsPerHit, *s),
                   double(perHit));
        }
    }
    const int64_t f1 = countedRun(b.floor, b.dir, n, 0);
    const int64_t f2 = countedRun(b.floor, b.dir, 2 * n, 0);
    addRow(QStringLiteral("instructions per forwarded request, floor"),
           QString::number(perRequest(f1, f2, n)));
    const int64_t h1 = countedRun(b.fixed, b.dir, 0, n);
    const int64_t h2 = countedRun(b.fixed, b.dir, 0, 2 * n);
    addRow(QStringLiteral("instructions per reply, fixed-reply server"),
           QString::number(perRequest(h1, h2, n)));
}

// The calls into the mail library as the timing library wrote them down: the longest
// call while the agent ran in ms (negative when nothing was written) and its entry point,
// the longest of the start-up and shutdown, the calls of each entry point, and the reads
// by outcome.
struct MailCalls
{
    double longestMs = -1;
    QString longestName = QStringLiteral("?");
    double startStopMs = -1;
    std::map<QByteArray, long long> calls; // by entry point
    double longestReadMs = -1;             // of the quick test, the read and the confirmation
    long long fullReads = 0, changeReads = 0, failedReads = 0;
};

MailCalls mailCalls(const QString& timesFile)
{
    QFile times(timesFile);
    MailCalls calls;
    long long longest = -1, startStop = -1;
    if (times.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : times.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3 && f[0] == "reads") {
                long long& n = f[1] == "full"      ? calls.fullReads
                               : f[1] == "changes" ? calls.changeReads
                                                   : calls.failedReads;
                n = f[2].toLongLong();
                continue;
            }
            if (f.size() != 4)
                continue;
            calls.calls[f[0]] = f[1].toLongLong();
            const long long ns = f[2].toLongLong();
            if (f[0] == "RychlyTestZmenVeSchrankach" || f[0] == "NactiZmenyVeSchrankach" ||
                f[0] == "PotvrdPreneseniZmenVeSchrankach")
                calls.longestReadMs = std::max(calls.longestReadMs, double(ns) / 1e6);
            if (f[0] == "InicializaceVXKomunikace" || f[0] == "DeInicializaceVXKomunikace" ||
                f[0] == "SetDebugLevel") {
                startStop = std::max(startStop, ns);
            } else if (ns > longest) {
                longest = ns;
                calls.longestName = QString::fromLatin1(f[0]);
            }
        }
    }
    calls.longestMs = longest < 0 ? -1.0 : double(longest) / 1e6;
    calls.startStopMs = startStop < 0 ? -1.0 : double(startStop) / 1e6;
    return calls;
}

// The agent relaying while its mail library sends a TRAP mail every 100 ms (the device
// answers every TRAP query with a record), to a mail server that answers, that is down, and
// that accepts connections and never answers; against the same agent with the mail library
// off. The agents whose mail server is down or silent read their mailboxes every second
// from an IMAP server that is down or silent too. The calls into the library are timed by
// bench-mailtiming, which the agents load in its place.
void mailPhase(Bench& b, int number)
{
    std::printf("\n[%d] mail: a TRAP mail every 100 ms to a server that answers, is down, never "
                "answers; %d round trips per agent in %d alternating blocks\n",
                number, b.o.mailRoundTrips, b.o.blocks);
    std::fflush(stdout);
    const QString dir = b.dir + QStringLiteral("/mail");
    QDir().mkpath(dir);
    // The SMTP server of the tests (Debian's aiosmtpd, STARTTLS and AUTH) on a certificate
    // made here.
    const QString cert = dir + QStringLiteral("/cert.pem");
    if (QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
             cert, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1")}) != 0) {
        std::printf("  skipped: openssl did not make a certificate\n");
        return;
    }
    QDir().mkpath(dir + QStringLiteral("/received"));
    const uint16_t smtpPort = freePort();
    ChildProcess smtp;
    if (!smtp.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(SARVIK_SOURCE_DIR "/tests/common/mailserver.py"),
                     dir + QStringLiteral("/received"), QStringLiteral("--port"),
                     QString::number(smtpPort), QStringLiteral("--cert"), cert,
                     QStringLiteral("--key"), dir + QStringLiteral("/key.pem"),
                     QStringLiteral("--user"), QStringLiteral("agent"),
                     QStringLiteral("--password"), QStringLiteral("tajne")},
                    {}, dir + QStringLiteral("/smtp.stderr"))) {
        std::printf("  skipped: the SMTP server did not start\n");
        return;
    }
    for (int i = 0; i < 500; ++i) {
        const int fd = connectLocal(smtpPort, 100);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        sleepMs(20);
    }
    // Accepts connections (the system completes them) and never says a word.
    uint16_t silentPort = 0;
    const int silent = listenLocal(&silentPort);
    const uint16_t downPort = freePort();

    BenchDevice device;
    Server off{QStringLiteral("agent-trap-mail-off"), Server::Agent};
    Server answers{QStringLiteral("agent-mail-answers"), Server::Agent};
    Server down{QStringLiteral("agent-mail-down"), Server::Agent};
    Server never{QStringLiteral("agent-mail-silent"), Server::Agent};
    const std::pair<Server*, uint16_t> mailAgents[] = {
        {&answers, smtpPort}, {&down, downPort}, {&never, silentPort}};
    bool ok = true;
    for (Server* s : {&off, &answers, &down, &never}) {
        s->trapIntervalMs = 100;
        s->line = device.addLine();
        ok = ok && !s->line.isEmpty();
    }
    // The IMAP side of the agents whose server is down or silent: the same port.
    const auto imapIni = [&](Server& s, uint16_t port) -> QByteArray {
        if (&s == &answers)
            return {};
        s.msgIntervalMs = 1000;
        return "[Imap]\nUrl=imap://127.0.0.1:" + QByteArray::number(port) +
               "\nExtensions=1,2\nInterval=1\nTimeout=5\n";
    };
    for (const auto& [s, port] : mailAgents) {
        const QString own = dir + QLatin1Char('/') + s->name;
        QDir().mkpath(own);
        // The password in a file of its own: Heslo is kept scrambled in Agent.ini.
        QFile password(own + QStringLiteral("/password"));
        ok = ok && password.open(QIODevice::WriteOnly) && password.write("tajne\n") > 0;
        password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile ini(own + QStringLiteral("/mail.ini"));
        ok = ok && ini.open(QIODevice::WriteOnly) &&
             ini.write("[Smtp]\nUrl=smtp://127.0.0.1:" + QByteArray::number(port) + "\nCaFile=" +
                       cert.toUtf8() + "\nPasswordFile=" + password.fileName().toUtf8() +
                       "\nFrom=ustredna@example.cz\nTimeout=5\n[Queue]\nDir=" + own.toUtf8() +
                       "\nRetry=1\nRetryMax=2\n" + imapIni(*s, port)) > 0;
        s->mailIni = "[M602]\nCestaKeKonfiguraciMail602=" + ini.fileName().toUtf8() +
                     "\nUzivatel=agent\nHeslo=\n";
        s->mailLibrary = binDir() + QStringLiteral("/libbench-mailtiming.so");
        s->env << QStringLiteral("SARVIK_BENCH_MAIL_LIBRARY=") + binDir() +
                      QStringLiteral("/libagentvx.so")
               << QStringLiteral("SARVIK_BENCH_MAIL_TIMES=") + own + QStringLiteral("/times.txt");
    }
    ok = ok && device.start();
    for (Server* s : {&off, &answers, &down, &never})
        ok = ok && startServer(*s, b.dir);
    if (!ok) {
        std::printf("  skipped: the agents did not start (see %s)\n", qPrintable(dir));
        smtp.stop();
        ::close(silent);
        return;
    }

    // The agents poll TRAPs once they have their extension numbers, which the first tick
    // asks for when the link is idle: every mail agent's first mail (in the queue, or at the
    // server) shows that its polls run.
    const auto mailed = [&](const Server& s) {
        const QDir own(dir + QLatin1Char('/') + s.name + QStringLiteral("/mail-outgoing"));
        return !own.entryList({QStringLiteral("*.mail")}, QDir::Files).isEmpty() ||
               (&s == &answers && !QDir(dir + QStringLiteral("/received"))
                                       .entryList({QStringLiteral("*.json")}, QDir::Files)
                                       .isEmpty());
    };
    for (int i = 0; i < 300 && !(mailed(answers) && mailed(down) && mailed(never)); ++i)
        sleepMs(100);
    if (!(mailed(answers) && mailed(down) && mailed(never)))
        std::printf("  the agents' TRAP polls did not start within 30 s\n");
    std::vector<Server*> servers{&off, &answers, &down, &never};
    // Beside the agents on their CPU, the library's bounded wait (the phase keeps the
    // default [Queue] AnswerWithin) as often as the three agents send.
    const std::chrono::microseconds bound = agentvx::QueueSettings{}.answerWithin;
    TimedWaitFloor waitFloor;
    waitFloor.start(bound, std::chrono::microseconds(100000 / 3));
    auto lat = measureLatency(servers, b.o.mailRoundTrips, b.o.blocks);
    waitFloor.stop();
    const Latency& base = lat[off.name];
    for (const auto& [s, port] : mailAgents) {
        const Latency& l = lat[s->name];
        if (l.failures.wrong || l.failures.timedOut)
            std::printf("  %s: %d wrong, %d timed out\n", qPrintable(s->name), l.failures.wrong,
                        l.failures.timedOut);
        addRatio(QStringLiteral("round trip p50, %1 / mail off").arg(s->name),
                 blockRatio(l.blockP50, base.blockP50), 1.0,
                 us(percentile(l.ns, 0.5)) + QStringLiteral(" vs ") + us(percentile(base.ns, 0.5)));
        addRatio(QStringLiteral("round trip p99, %1 / mail off").arg(s->name),
                 blockRatio(l.blockP99, base.blockP99), 1.0,
                 us(percentile(l.ns, 0.99)) + QStringLiteral(" vs ") +
                     us(percentile(base.ns, 0.99)),
                 targetFor(Figure::MailRoundTripP99, *s));
    }
    for (Server* s : {&off, &answers, &down, &never})
        if (s->process.stop() != 0)
            std::printf("  %s did not stop cleanly\n", qPrintable(s->name));
    for (const auto& [s, port] : mailAgents) {
        // The calls the agent makes while it relays, and those of its start and shutdown.
        QFile times(dir + QLatin1Char('/') + s->name + QStringLiteral("/times.txt"));
        QString longestName = QStringLiteral("?");
        long long longest = -1, startStop = -1, sends = 0, late = 0, ready = -1;
        if (times.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : times.readAll().split('\n')) {
                const QList<QByteArray> f = line.split(' ');
                if (f.size() == 3 && f[0] == "+PosliStavovouZpravu") {
                    late = f[1].toLongLong(); // the disk did not take them in time
                    ready = f[2].toLongLong();
                }
                if (f.size() != 4)
                    continue;
                const long long ns = f[2].toLongLong();
                if (f[0] == "PosliStavovouZpravu")
                    sends = f[1].toLongLong();
                if (f[0] == "InicializaceVXKomunikace" || f[0] == "DeInicializaceVXKomunikace" ||
                    f[0] == "SetDebugLevel") {
                    startStop = std::max(startStop, ns);
                } else if (ns > longest) {
                    longest = ns;
                    longestName = QString::fromLatin1(f[0]);
                }
            }
        }
        addRow(QStringLiteral("longest call into the mail library while relaying, %1").arg(s->name),
               longest < 0 ? QStringLiteral("not measured")
                           : QStringLiteral("%1 ms (%2; %3 mails, %4 not yet queued)")
                                 .arg(double(longest) / 1e6, 0, 'f', 2)
                                 .arg(longestName)
                                 .arg(sends)
                                 .arg(late),
               targetFor(Figure::MailEntryPointMs, *s),
               longest < 0 || sends == 0 ? 1e9 : double(longest) / 1e6);
        // On a busy machine a call also waits for a CPU like any code of the agent; this
        // is the call's own time.
        addRow(
            QStringLiteral("longest PosliStavovouZpravu less its waits for a CPU, %1").arg(s->name),
            ready < 0 ? QStringLiteral("not measured")
                      : QStringLiteral("%1 ms").arg(double(ready) / 1e6, 0, 'f', 2));
        addRow(QStringLiteral("longest start-up or shutdown call, %1").arg(s->name),
               QStringLiteral("%1 ms").arg(double(startStop) / 1e6, 0, 'f', 2));
    }
    // What the machine adds to a wait of the library's bound, beyond the waits for a CPU
    // the row above takes off: the floor of that row.
    addRow(QStringLiteral("longest %1 ms timed wait of the benchmark beside the agents, less "
                          "its waits for a CPU")
               .arg(double(bound.count()) / 1000, 0, 'f', 0),
           waitFloor.longestOwnNs() < 0
               ? QStringLiteral("not measured")
               : QStringLiteral("%1 ms (%2 waits)")
                     .arg(double(waitFloor.longestOwnNs()) / 1e6, 0, 'f', 2)
                     .arg(waitFloor.waits()));
    addRow(QStringLiteral("mails received by the answering server"),
           QString::number(QDir(dir + QStringLiteral("/received"))
                               .entryList({QStringLiteral("*.json")}, QDir::Files)
                               .size()));
    for (const Server* s : {&down, &never}) {
        // Every read fails at once: the agent keeps its counters and reads in full next.
        const MailCalls calls =
            mailCalls(dir + QLatin1Char('/') + s->name + QStringLiteral("/times.txt"));
        const long long reads = calls.fullReads + calls.changeReads + calls.failedReads;
        addRow(QStringLiteral("longest mailbox read, %1 (IMAP server %2)")
                   .arg(s->name,
                        s == &down ? QStringLiteral("down") : QStringLiteral("never answering")),
               QStringLiteral("%1 ms (%2 of %3 reads failed)")
                   .arg(calls.longestReadMs, 0, 'f', 2)
                   .arg(calls.failedReads)
                   .arg(reads),
               targetFor(Figure::MailEntryPointMs, *s),
               reads == 0 || calls.longestReadMs < 0 ? 1e9 : calls.longestReadMs);
    }
    device.stop();
    smtp.stop();
    ::close(silent);
}

// What the status endpoint costs the relay: instructions per forwarded request of an agent
// with the endpoint listening against the same agent without it, counted as the callgrind
// phase counts them, on the quiet and the default-log agent's lines.
void endpointPhase(Bench& b, int number)
{
    if (const char* reason = noCallgrindReason(b.o)) {
        std::printf("\n[%d] endpoint: skipped (%s)\n", number, reason);
        return;
    }
    const int n = b.o.callgrindRequests;
    std::printf("\n[%d] endpoint: instructions per forwarded request with the status endpoint "
                "on and off\n",
                number);
    std::fflush(stdout);
    for (Server* off : {&b.quiet, &b.loud}) {
        Server on{off->name + QStringLiteral("-endpoint"), Server::Agent, off->quiet, off->env};
        on.status = true;
        on.line = off->line;
        const auto perForward = [&](Server& s) {
            const int64_t base = countedRun(s, b.dir, n, 0);
            return perRequest(base, countedRun(s, b.dir, 2 * n, 0), n);
        };
        const int64_t withOut = perForward(*off);
        const int64_t with = perForward(on);
        addRow(
            QStringLiteral("instructions per forwarded request, %1 / %2").arg(on.name, off->name),
            QStringLiteral("%1 / %2").arg(with).arg(withOut));
        const double r = with > 0 && withOut > 0 ? double(with) / double(withOut) : 0;
        addRow(QStringLiteral("endpoint on over off, %1").arg(off->name),
               r > 0 ? ratio(r) : QStringLiteral("failed"), targetFor(Figure::EndpointOverhead, on),
               r > 0 ? r : 1e9);
    }
}

// A mail client's doings on the mailboxes while the agent runs: every half second a
// voice message arrives in one mailbox, or the one that arrived last is read, so that the
// agent's reads of changes have something to report. Counts the unseen messages.
class MailboxChanges
{
public:
    MailboxChanges(DovecotServer& server, const QStringList& mailboxes, int unseen)
        : m_server(server), m_mailboxes(mailboxes), m_unseen(unseen)
    {
    }
    ~MailboxChanges() { stop(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int unseen() const { return m_unseen; }
    int changes() const { return m_changes; }

private:
    void run()
    {
        const OnOtherCpus elsewhere;
        const QByteArray voice("From: caller@example.cz\r\nSubject: vzkaz\r\nX-Kind: H\r\n\r\n"
                               "Text\r\n");
        quint32 last = 0;
        QString box;
        for (int n = 0; !m_stop; ++n) {
            if (last == 0) {
                box = m_mailboxes[n % m_mailboxes.size()];
                last = m_server.append(box, QStringLiteral("INBOX"), voice);
                m_unseen += last != 0 ? 1 : 0;
            } else if (!m_server
                            .select(box, QStringLiteral("INBOX"),
                                    "UID STORE " + QByteArray::number(last) + " +FLAGS (\\Seen)")
                            .startsWith("failed")) {
                --m_unseen;
                last = 0;
            }
            ++m_changes;
            for (int i = 0; i < 10 && !m_stop; ++i)
                sleepMs(50);
        }
    }

    DovecotServer& m_server;
    const QStringList m_mailboxes;
    std::atomic<int> m_unseen;
    std::atomic<int> m_changes{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The mail library's IMAP side: 56 extensions (the most the exchange's table holds) with
// 0 to 20 unseen messages each on the tests' Dovecot. One full look at the mailboxes and
// one when nothing changed, with the commands each sends; then the relay of an agent
// whose library looks at those mailboxes every second and which asks its library for
// changes every second, against the same agent with the mail library off, while a mail
// client leaves and reads a voice message every half second. Dovecot and that client run
// off the agents' CPU, as they would on other machines. The agent's reads by outcome and
// the counters of its last write to the device (which knows the 56 extensions) show that
// the reads ran and counted right.
void imapPhase(Bench& b, int number)
{
    constexpr int Extensions = 56;
    std::printf("\n[%d] imap: %d mailboxes with 0 to 20 unseen messages on Dovecot; one look "
                "at all, one when nothing changed; %d round trips per agent in %d blocks\n",
                number, Extensions, b.o.roundTrips, b.o.blocks);
    std::fflush(stdout);
    DovecotServer dovecot;
    QStringList names;
    for (int i = 0; i < Extensions; ++i) {
        names << QString::number(201 + i);
        dovecot.addUser(names.last());
    }
    bool started = false;
    {
        const OnOtherCpus elsewhere;
        started = dovecot.start();
    }
    if (!started) {
        std::printf("  skipped: Dovecot did not start: %s\n", qPrintable(dovecot.error()));
        return;
    }
    int messages = 0;
    for (int i = 0; i < Extensions; ++i) {
        QList<QByteArray> mail;
        for (int k = 0; k < i % 21; ++k)
            mail << QByteArray("From: caller@example.cz\r\nSubject: vzkaz\r\nX-Kind: ") +
                        "MHF"[k % 3] + "\r\n\r\nText\r\n";
        messages += int(mail.size());
        if (!mail.isEmpty() && !dovecot.appendMany(names[i], QStringLiteral("INBOX"), mail)) {
            std::printf("  skipped: the mail could not be put in\n");
            return;
        }
    }

    Server off{QStringLiteral("agent-imap-mail-off"), Server::Agent};
    Server imap{QStringLiteral("agent-imap"), Server::Agent};

    agentvx::ImapPollSettings settings;
    settings.server.url = dovecot.url().toStdString();
    settings.server.caFile = dovecot.caFile().toStdString();
    settings.login = "{ext}*{user}";
    for (const QString& n : names)
        settings.extensions.push_back(n.toStdString());
    settings.user = DovecotServer::MasterUser;
    settings.password = DovecotServer::MasterPassword;
    {
        agentvx::ImapPoller poller(settings, nullptr);
        QElapsedTimer t;
        t.start();
        const auto full = poller.poll();
        const double fullMs = double(t.nsecsElapsed()) / 1e6;
        const int fullCommands = poller.lastCommandCount();
        t.restart();
        const auto same = poller.poll();
        const double sameMs = double(t.nsecsElapsed()) / 1e6;
        const int sameCommands = poller.lastCommandCount();
        if (full.failed || same.failed) {
            std::printf("  skipped: the look failed: %s\n", poller.lastError().c_str());
            return;
        }
        addRow(QStringLiteral("first look, %1 mailboxes, %2 unseen").arg(Extensions).arg(messages),
               QStringLiteral("%1 ms, %2 commands").arg(fullMs, 0, 'f', 1).arg(fullCommands));
        addRow(QStringLiteral("look when nothing changed"),
               QStringLiteral("%1 ms, %2 commands").arg(sameMs, 0, 'f', 1).arg(sameCommands));
        addRow(QStringLiteral("commands per mailbox of a look when nothing changed"),
               QString::number(double(sameCommands) / Extensions, 'f', 2),
               targetFor(Figure::ImapCommandsPerMailbox, imap), double(sameCommands) / Extensions);
    }

    const QString dir = b.dir + QStringLiteral("/imap");
    QDir().mkpath(dir);
    QFile password(dir + QStringLiteral("/password"));
    bool ok = password.open(QIODevice::WriteOnly) &&
              password.write(QByteArray(DovecotServer::MasterPassword) + "\n") > 0;
    password.close();
    password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QFile ini(dir + QStringLiteral("/mail.ini"));
    ok = ok && ini.open(QIODevice::WriteOnly) &&
         ini.write("[Smtp]\nFrom=ustredna@example.cz\n[Imap]\nUrl=" + dovecot.url().toUtf8() +
                   "\nCaFile=" + dovecot.caFile().toUtf8() +
                   "\nLogin={ext}*{user}\nExtensions=" + names.join(QLatin1Char(',')).toUtf8() +
                   "\nInterval=1\nPasswordFile=" + password.fileName().toUtf8() +
                   "\n[Queue]\nDir=" + dir.toUtf8() + "\n") > 0;
    ini.close();
    // The agent reads as often as its library looks: a read between two looks finds
    // nothing new. (Each read is due for up to a main tick before it is taken, and client
    // requests find the link busy meanwhile.)
    imap.msgIntervalMs = 1000;
    imap.mailIni = "[M602]\nCestaKeKonfiguraciMail602=" + ini.fileName().toUtf8() +
                   "\nUzivatel=" + DovecotServer::MasterUser + "\nHeslo=\n";
    imap.mailLibrary = binDir() + QStringLiteral("/libbench-mailtiming.so");
    imap.env << QStringLiteral("SARVIK_BENCH_MAIL_LIBRARY=") + binDir() +
                    QStringLiteral("/libagentvx.so")
             << QStringLiteral("SARVIK_BENCH_MAIL_TIMES=") + dir + QStringLiteral("/times.txt");
    // The device knows the extensions of the mailboxes, so that the counter writes carry
    // their counts.
    BenchDevice device;
    device.setNumbers(BenchDevice::numberCodes(names));
    for (Server* s : {&off, &imap}) {
        s->line = device.addLine();
        ok = ok && !s->line.isEmpty();
    }
    ok = ok && device.start();
    for (Server* s : {&off, &imap})
        ok = ok && startServer(*s, b.dir);
    if (!ok) {
        std::printf("  skipped: the agents did not start (see %s)\n", qPrintable(dir));
        return;
    }
    // The counters of the device's last write from the agent, summed: the unseen messages
    // of the extensions, as the agent counted them.
    const auto lastWritten = [&] {
        const QByteArray last = device.counterWrites(imap.line).last;
        int sum = 0;
        for (char c : last)
            sum += uint8_t(c);
        return sum;
    };
    const auto waitFor = [](int seconds, const std::function<bool()>& done) {
        for (int i = 0; i < seconds * 10 && !done(); ++i)
            sleepMs(100);
    };
    MailboxChanges changes(dovecot, names, messages);
    changes.start();
    // The first full read and its write to the device happen before the measurement; the
    // looks at the mailboxes, the reads of their changes and the writes go on during it,
    // and on after it until three more writes have carried changed counters.
    waitFor(60, [&] { return lastWritten() > 0; });
    const int firstChanged = device.counterWrites(imap.line).changed;
    std::vector<Server*> servers{&off, &imap};
    auto lat = measureLatency(servers, b.o.roundTrips, b.o.blocks);
    waitFor(30, [&] { return device.counterWrites(imap.line).changed >= firstChanged + 3; });
    changes.stop();
    // The last change reaches the device with the next look and read.
    waitFor(30, [&] { return lastWritten() == changes.unseen(); });
    const Latency& base = lat[off.name];
    const Latency& l = lat[imap.name];
    if (l.failures.wrong || l.failures.timedOut)
        std::printf("  %s: %d wrong, %d timed out\n", qPrintable(imap.name), l.failures.wrong,
                    l.failures.timedOut);
    addRatio(QStringLiteral("round trip p50, %1 / mail off").arg(imap.name),
             blockRatio(l.blockP50, base.blockP50), 1.0,
             us(percentile(l.ns, 0.5)) + QStringLiteral(" vs ") + us(percentile(base.ns, 0.5)));
    addRatio(QStringLiteral("round trip p99, %1 / mail off").arg(imap.name),
             blockRatio(l.blockP99, base.blockP99), 1.0,
             us(percentile(l.ns, 0.99)) + QStringLiteral(" vs ") + us(percentile(base.ns, 0.99)),
             targetFor(Figure::MailRoundTripP99, imap));
    addRow(QStringLiteral("requests that found the link busy, %1 / mail off").arg(imap.name),
           QStringLiteral("%1 / %2 of %3")
               .arg(l.failures.busy)
               .arg(base.failures.busy)
               .arg(b.o.roundTrips));
    // The writes as they stand, before the shutdown writes every counter as 0.
    const BenchDevice::CounterWrites writes = device.counterWrites(imap.line);
    const int written = lastWritten();
    for (Server* s : {&off, &imap})
        if (s->process.stop() != 0)
            std::printf("  %s did not stop cleanly\n", qPrintable(s->name));
    const MailCalls calls = mailCalls(dir + QStringLiteral("/times.txt"));
    addRow(QStringLiteral("reads by %1: full, of changes, failed; confirmed").arg(imap.name),
           QStringLiteral("%1, %2, %3; %4 (%5 quick tests, %6 changes made)")
               .arg(calls.fullReads)
               .arg(calls.changeReads)
               .arg(calls.failedReads)
               .arg(calls.calls.count("PotvrdPreneseniZmenVeSchrankach")
                        ? calls.calls.at("PotvrdPreneseniZmenVeSchrankach")
                        : 0)
               .arg(calls.calls.count("RychlyTestZmenVeSchrankach")
                        ? calls.calls.at("RychlyTestZmenVeSchrankach")
                        : 0)
               .arg(changes.changes()));
    addRow(
        QStringLiteral("counter writes by %1, unseen in the last").arg(imap.name),
        QStringLiteral("%1 writes, %2 unseen (the mailboxes hold %3: %4)")
            .arg(writes.count)
            .arg(written)
            .arg(changes.unseen())
            .arg(written == changes.unseen() ? QStringLiteral("right") : QStringLiteral("WRONG")));
    addRow(
        QStringLiteral("longest call into the mail library while relaying, %1").arg(imap.name),
        calls.longestMs < 0
            ? QStringLiteral("not measured")
            : QStringLiteral("%1 ms (%2)").arg(calls.longestMs, 0, 'f', 2).arg(calls.longestName),
        targetFor(Figure::MailEntryPointMs, imap),
        calls.longestMs < 0 || calls.fullReads + calls.changeReads == 0 ? 1e9 : calls.longestMs);
    addRow(QStringLiteral("longest start-up or shutdown call, %1").arg(imap.name),
           QStringLiteral("%1 ms").arg(calls.startStopMs, 0, 'f', 2));
    device.stop();
    dovecot.stop();
}

// Round trips of a client that asks now and then rather than back to back, as a
// workstation does: before each request a pause drawn from 1 to 9 ms (5 ms on average), the
// same sequence for every server. A window refreshes on a timer, so paced requests meet
// its refreshes at every phase; back to back they would all but skip them.
std::map<QString, Latency> measurePaced(std::vector<Server*> servers, int count, int blocks,
                                        const std::function<Exchange(int)>& exchange)
{
    return alternateInBlocks(
        servers, count, blocks,
        [&exchange](Server&, int fd, int b, int perBlock, std::vector<int64_t>& ns, Latency&) {
            // Unmeasured: a cached read that has gone stale is fetched again here.
            roundTrips(fd, 1, exchange, nullptr);
            std::mt19937 pauses(uint32_t(b + 1));
            std::uniform_int_distribution<int> pauseUs(1000, 9000);
            RoundTripStats total;
            for (int i = 0; i < perBlock; ++i) {
                ::usleep(useconds_t(pauseUs(pauses)));
                const RoundTripStats st = roundTrips(
                    fd, 1, [&](int) { return exchange(b * perBlock + i); }, &ns);
                total += st;
                if (st.timedOut)
                    break;
            }
            return total;
        });
}

// The window program with its window on an X server of its own (Xvfb) against the same
// program headless, both with the default log switches (each relayed request writes its
// lines into the window's log list and status line): cache hits and forwarded requests,
// paced; then the instructions per request of each under callgrind.
void windowPhase(Bench& b, int number)
{
    if (!VirtualDisplay::available()) {
        std::printf("\n[%d] window: SKIPPED, Xvfb is not installed (Debian's xvfb): the window "
                    "was not measured\n",
                    number);
        std::fflush(stdout);
        addRow(QStringLiteral("window against headless"),
               QStringLiteral("skipped: Xvfb is not installed"));
        return;
    }
    const int n = b.o.windowRequests;
    std::printf("\n[%d] window: the window program on Xvfb and the same program headless, "
                "default log switches; %d cache hits (00 05 00) and %d forwarded requests per "
                "agent, one every 1 to 9 ms, in %d alternating blocks\n",
                number, n, n, b.o.blocks);
    std::fflush(stdout);
    VirtualDisplay display;
    if (!display.start(b.dir + QStringLiteral("/xvfb.stderr"))) {
        std::printf("  SKIPPED: Xvfb did not start (see %s/xvfb.stderr)\n", qPrintable(b.dir));
        addRow(QStringLiteral("window against headless"),
               QStringLiteral("skipped: Xvfb did not start"));
        return;
    }
    std::printf("  Xvfb on display %s\n", qPrintable(display.name()));
    std::fflush(stdout);
    // The window program beside the benchmark, or --agent PROGRAM (another build of it);
    // only the --headless flag tells the two apart. No message bus: the agent must not
    // start one of its own on the benchmark's behalf.
    const QStringList env{QStringLiteral("DISPLAY=") + display.name(),
                          QStringLiteral("QT_QPA_PLATFORM=xcb"),
                          QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")};
    Server window{QStringLiteral("agent-window"), Server::Agent, false, env};
    Server headless{QStringLiteral("agent-window-headless"), Server::Agent, false, env};
    window.display = display.name();
    BenchDevice device;
    bool ok = true;
    for (Server* s : {&window, &headless}) {
        s->program = b.o.agent.isEmpty() ? binDir() + QStringLiteral("/sarvik-agent") : b.o.agent;
        s->line = device.addLine();
        ok = ok && !s->line.isEmpty();
    }
    ok = ok && device.start();
    for (Server* s : {&window, &headless})
        ok = ok && startServer(*s, b.dir);
    if (!ok) {
        std::printf("  failed: the agents did not start (see %s)\n", qPrintable(b.dir));
        addRow(QStringLiteral("window against headless"),
               QStringLiteral("failed: the agents did not start"));
        return;
    }

    const std::pair<const char*, std::function<Exchange(int)>> kinds[] = {
        {"cache hit", tableRead}, {"forwarded request", forwardedRequest}};
    for (const auto& [kind, exchange] : kinds) {
        auto lat = measurePaced({&window, &headless}, n, b.o.blocks, exchange);
        const Latency& base = lat[headless.name];
        const Latency& l = lat[window.name];
        for (const Server* s : {&window, &headless}) {
            const RoundTripStats& f = lat[s->name].failures;
            if (f.busy || f.wrong || f.timedOut)
                std::printf("  %s, %s: %d busy, %d wrong, %d timed out\n", qPrintable(s->name),
                            kind, f.busy, f.wrong, f.timedOut);
        }
        addRatio(QStringLiteral("%1 p50, window / headless").arg(QLatin1String(kind)),
                 blockRatio(l.blockP50, base.blockP50), 1.0,
                 us(percentile(l.ns, 0.5)) + QStringLiteral(" vs ") + us(percentile(base.ns, 0.5)) +
                     QStringLiteral(" overall"),
                 targetFor(Figure::WindowP50, window));
        addRatio(QStringLiteral("%1 p99, window / headless").arg(QLatin1String(kind)),
                 blockRatio(l.blockP99, base.blockP99), 1.0,
                 us(percentile(l.ns, 0.99)) + QStringLiteral(" vs ") +
                     us(percentile(base.ns, 0.99)) + QStringLiteral(" overall"),
                 targetFor(Figure::WindowP99, window));
    }
    for (Server* s : {&window, &headless})
        if (s->process.stop() != 0)
            std::printf("  %s did not stop cleanly\n", qPrintable(s->name));

    if (const char* reason = noCallgrindReason(b.o)) {
        std::printf("  instructions per request: skipped (%s)\n", reason);
    } else {
        // As the callgrind phase counts: runs with N and 2N requests of one kind, the
        // difference over N; the same N for both programs. The window's refreshes run on
        // a timer, so their share depends on how long the run takes (callgrind makes it
        // some fifty times longer, and each refresh falls on fewer requests than at full
        // speed): that share is shown apart, and the rest is what the relay itself pays.
        const int c = b.o.windowCallgrindRequests;
        std::printf("  callgrind: instructions per request, by difference of runs with %d and "
                    "%d requests\n",
                    c, 2 * c);
        std::fflush(stdout);
        const QStringList refreshes{QStringLiteral("TForm1::refresh()"),
                                    QStringLiteral("QWidgetRepaintManager::paintAndFlush()")};
        struct Count
        {
            int64_t total = -1;
            int64_t refreshes = 0;
        };
        const auto counted = [&](Server& s, int forwarded, int hits) {
            QString out;
            Count count;
            count.total = countedRun(s, b.dir, forwarded, hits, tableRead, &out);
            if (count.total > 0)
                count.refreshes = callgrindInclusive(out, refreshes);
            return count;
        };
        const auto perRequestCounted = [&](const Count& base, const Count& more) {
            return std::pair<int64_t, int64_t>{
                perRequest(base.total, more.total, c),
                base.total > 0 && more.total > 0 ? (more.refreshes - base.refreshes) / c : 0};
        };
        // Per server: {per hit, of which refreshes}, {per forward, of which refreshes}.
        std::map<QString, std::pair<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>>>
            counts;
        for (Server* s : {&window, &headless}) {
            const Count base = counted(*s, c, c);
            const Count moreHits = counted(*s, c, 2 * c);
            const Count moreFwd = counted(*s, 2 * c, c);
            counts[s->name] = {perRequestCounted(base, moreHits), perRequestCounted(base, moreFwd)};
        }
        const auto row = [&](const char* kind, std::pair<int64_t, int64_t> w, int64_t h) {
            const double r = w.first > 0 && h > 0 ? double(w.first) / double(h) : 0;
            addRow(
                QStringLiteral("instructions per %1, window / headless").arg(QLatin1String(kind)),
                (r > 0 ? ratio(r) : QStringLiteral("failed")) +
                    QStringLiteral("  (%1 vs %2; the window's refreshes %3 of them)")
                        .arg(w.first)
                        .arg(h)
                        .arg(w.second),
                targetFor(Figure::WindowInstructions, window), r > 0 ? r : 1e9);
            const double relay = w.first > 0 && h > 0 ? double(w.first - w.second) / double(h) : 0;
            addRow(QStringLiteral("instructions per %1 but the refreshes, window / headless")
                       .arg(QLatin1String(kind)),
                   relay > 0 ? ratio(relay) : QStringLiteral("failed"));
        };
        row("cache hit", counts[window.name].first, counts[headless.name].first.first);
        row("forwarded request", counts[window.name].second, counts[headless.name].second.first);
    }
    device.stop();
    display.stop();
}

struct Phase
{
    const char* name; // as --only names it
    // The phases on the servers the run started come first; the others run after those
    // servers have stopped and start their own.
    bool onRunningServers;
    void (*run)(Bench&, int number);
};

// Every phase, in the order they run and are numbered.
const Phase Phases[] = {
    {"latency", true, latencyPhase},
    {"hits", true, hitsPhase},
    {"idle", true, idlePhase},
    {"rss", true, rssPhase},
    {"callgrind", false, callgrindPhase},
    {"mail", false, mailPhase},
    {"imap", false, imapPhase},
    {"endpoint", false, endpointPhase},
    {"window", false, windowPhase},
};

QByteArrayList phaseNames()
{
    QByteArrayList names;
    for (const Phase& p : Phases)
        names << p.name;
    return names;
}

// ---- the command line ----

void usage()
{
    std::fprintf(
        stderr,
        "usage: sarvik-bench [--round-trips N] [--blocks N] [--hits N] [--clients N]\n"
        "                    [--idle N] [--rss-requests N] [--callgrind-requests N]\n"
        "                    [--mail-round-trips N] [--window-requests N]\n"
        "                    [--window-callgrind-requests N]\n"
        "                    [--no-pin] [--no-valgrind] [--keep] [--agent PROGRAM]\n"
        "                    [--only %s]\n"
        "Starts the agent (the service program, on 127.0.0.1) against an instantly\n"
        "answering device on a pseudo-terminal, beside a minimal forwarder and a fixed-reply\n"
        "server, and prints the agent's figures as ratios against them. Defaults: 20000\n"
        "round trips in 10 blocks, 100000 hits by 64 clients, 1000 idle clients, RSS after\n"
        "10^4 and 10^6 requests, 2000 requests per callgrind step; everything on one CPU.\n",
        phaseNames().join(',').constData());
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        auto number = [&](auto& target) {
            if (i + 1 >= argc)
                return false;
            bool ok = false;
            const qlonglong v = QByteArray(argv[++i]).toLongLong(&ok);
            if (!ok || v <= 0)
                return false;
            target = std::remove_reference_t<decltype(target)>(v);
            return true;
        };
        bool ok = true;
        if (a == "--round-trips")
            ok = number(o.roundTrips);
        else if (a == "--blocks")
            ok = number(o.blocks);
        else if (a == "--hits")
            ok = number(o.hits);
        else if (a == "--clients")
            ok = number(o.clients);
        else if (a == "--idle")
            ok = number(o.idle);
        else if (a == "--rss-requests")
            ok = number(o.rssRequests);
        else if (a == "--callgrind-requests")
            ok = number(o.callgrindRequests);
        else if (a == "--mail-round-trips")
            ok = number(o.mailRoundTrips);
        else if (a == "--window-requests")
            ok = number(o.windowRequests);
        else if (a == "--window-callgrind-requests")
            ok = number(o.windowCallgrindRequests);
        else if (a == "--no-pin")
            o.pin = false;
        else if (a == "--no-valgrind")
            o.valgrind = false;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--agent" && i + 1 < argc)
            o.agent = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--only" && i + 1 < argc) {
            o.only = QByteArray(argv[++i]).split(',');
            for (const QByteArray& phase : o.only)
                ok = ok && phaseNames().contains(phase);
        } else
            ok = false;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The reference servers are this program in another mode.
    if (argc == 4 && QByteArray(argv[1]) == "--floor-forwarder")
        return runFloorForwarder(std::atoi(argv[2]), argv[3]);
    if (argc == 3 && QByteArray(argv[1]) == "--fixed-reply")
        return runFixedReplyServer(std::atoi(argv[2]), cachedRead(0).reply);

    QCoreApplication app(argc, argv); // for QStandardPaths and QTemporaryDir only
    Bench b;
    if (!parse(argc, argv, b.o)) {
        usage();
        return 2;
    }
    g_agentProgram = b.o.agent.isEmpty() ? binDir() + QStringLiteral("/sarvik-agentd") : b.o.agent;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    // A thousand clients need more descriptors than the usual soft limit; the children
    // inherit the raised limit.
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
        nofile.rlim_cur = nofile.rlim_max;
        setrlimit(RLIMIT_NOFILE, &nofile);
        std::printf("descriptor limit %llu\n", static_cast<unsigned long long>(nofile.rlim_cur));
    }
    if (b.o.pin)
        pinToOneCpu();

    QTemporaryDir tmp;
    tmp.setAutoRemove(!b.o.keep);
    b.dir = tmp.path();
    if (b.o.keep)
        std::printf("files in %s\n", qPrintable(b.dir));
    BenchDevice device;
    bool lines = true;
    for (Server* s : b.all())
        if (s->kind != Server::FixedReply) {
            s->line = device.addLine();
            lines = lines && !s->line.isEmpty();
        }
    if (!lines || !device.start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    std::printf("starting: floor forwarder, fixed-reply server, agent (logging off, default "
                "log switches; and on Qt's GLib and plain UNIX event dispatchers)\n");
    std::fflush(stdout);
    for (Server* s : b.all())
        if (!startServer(*s, b.dir)) {
            std::fprintf(stderr, "a server did not start (see %s)\n", qPrintable(b.dir));
            tmp.setAutoRemove(false);
            return 1;
        }

    for (const Phase& p : Phases)
        if (p.onRunningServers && b.o.runs(p.name))
            p.run(b, int(&p - Phases) + 1);
    for (Server* s : b.all())
        if (s->process.stop() != 0)
            std::printf("  %s did not stop cleanly\n", qPrintable(s->name));
    for (const Phase& p : Phases)
        if (!p.onRunningServers && b.o.runs(p.name))
            p.run(b, int(&p - Phases) + 1);

    device.stop();
    printTable();
    return 0;
}
