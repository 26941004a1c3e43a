#include "common/bytes.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "gateway/clientrequesthandler.h"
#include "gateway/responsecache.h"
#include "gateway/serversocket.h"
#include "link/packetsender.h"
#include "link/tcommpack.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Who may connect, with real sockets on the loopback addresses: refused connections are
// closed at once and nothing they send is handled; the most clients; the listening
// address; a burst of connects.
namespace {

constexpr int WaitMs = 10000;

class FakePort : public PacketPort
{
public:
    bool IsOpen() const override { return true; }
    void WritePacket(uint8_t, QByteArrayView payload) override
    {
        frames.append(payload.toByteArray());
    }
    QList<QByteArray> frames;
};

// The gateway wired as the engine wires it.
struct Rig
{
    EventLog log;
    LinkControl link;
    FakePort port;
    PacketSender sender{log, port, link};
    ResponseCache cache{8};
    ServerSocket server{log};
    ClientRequestHandler handler{log, link, sender, cache, server.clients()};
    QStringList lines;
    std::vector<std::unique_ptr<QTcpSocket>> clients;

    Rig()
    {
        QObject::connect(&log, &EventLog::lineWritten,
                         [this](const QString& line) { lines.append(line.mid(10)); });
    }

    // A client that connects and at once sends a request.
    QTcpSocket* connectAndSend(const QHostAddress& address, const QByteArray& request)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address, server.serverPort());
        if (!socket->waitForConnected(WaitMs))
            return nullptr;
        socket->write(request);
        clients.push_back(std::move(socket));
        return clients.back().get();
    }

    // The agent closed this client's connection, and the client got nothing.
    bool refused(QTcpSocket& client)
    {
        QByteArray got;
        const bool closed = QTest::qWaitFor(
            [&] {
                got += client.readAll();
                return client.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs);
        return closed && got.isEmpty();
    }
};

// A descriptor closed with its owner.
struct Fd
{
    int fd = -1;
    explicit Fd(int d) : fd(d) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool ipv6LoopbackAvailable()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

const QString RefusedLine = QStringLiteral("!Err Odmítnuto spojení z ");

} // namespace

class TestAccessControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allowFrom_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("allowFrom");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("no list: anyone") << "127.0.0.1"
                                         << "" << true;
        QTest::newRow("loopback network") << "127.0.0.1"
                                          << "10.0.0.0/8, 127.0.0.0/8" << true;
        QTest::newRow("10/8 refuses 127.0.0.1") << "127.0.0.1"
                                                << "10.0.0.0/8" << false;
        QTest::newRow("IPv6 list refuses IPv4") << "127.0.0.1"
                                                << "::1" << false;
        QTest::newRow("no valid entry: nobody") << "127.0.0.1"
                                                << "localhost" << false;
        QTest::newRow("IPv6 client") << "::1"
                                     << "::1" << true;
        QTest::newRow("IPv6 client, IPv4 list") << "::1"
                                                << "127.0.0.0/8" << false;
    }
    void allowFrom()
    {
        QFETCH(QString, listen);
        QFETCH(QString, allowFrom);
        QFETCH(bool, allowed);
        if (listen.contains(u':') && !ipv6LoopbackAvailable())
            QSKIP("no IPv6 loopback here");

        Rig rig;
        rig.server.setAccess(AccessList::parse(allowFrom), 0);
        QVERIFY(rig.server.open(0, listen));
        QTcpSocket* client = rig.connectAndSend(QHostAddress(listen), bytes({0, 14, 12}));
        QVERIFY(client);

        if (allowed) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.port.frames, QList<QByteArray>{bytes({0, 14, 12})},
                                      WaitMs);
            QCOMPARE(rig.server.clients().clientCount(), 1);
            QCOMPARE(rig.lines.filter(RefusedLine).size(), 0);
        } else {
            QVERIFY(rig.refused(*client));
            QCOMPARE(rig.server.clients().clientCount(), 0);
            QCOMPARE(rig.handler.requestsRead(), quint64(0));
            QVERIFY(rig.port.frames.isEmpty());
            QCOMPARE(rig.link.state(), LinkState::Idle);
            QCOMPARE(rig.lines.filter(RefusedLine).size(), 1);
        }
    }

    // A flood of refused connections: one line for the first, one count for the rest
    // when the interval is over, nothing per connection.
    void refusalsDoNotFloodTheLog()
    {
        Rig rig;
        rig.server.setRefusalSummaryInterval(300);
        rig.server.setAccess(AccessList::parse(QStringLiteral("10.0.0.0/8")), 0);
        QVERIFY(rig.server.open(0, QStringLiteral("127.0.0.1")));
        QCOMPARE(rig.lines, QStringList{QStringLiteral("-OK- Otevření socketu TCP/IP")});

        for (int i = 0; i < 20; ++i)
            QVERIFY(rig.connectAndSend(QHostAddress::LocalHost, bytes({0, 14, 12})));
        for (auto& client : rig.clients)
            QVERIFY(rig.refused(*client));
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines.size(), 3, WaitMs);
        QCOMPARE(rig.lines.mid(1),
                 (QStringList{RefusedLine + QStringLiteral("127.0.0.1 (adresa není v AllowFrom)"),
                              QStringLiteral("!Err Odmítnuto dalších 19 spojení")}));
        QCOMPARE(rig.handler.requestsRead(), quint64(0));
        QVERIFY(rig.port.frames.isEmpty());
    }

    // Invalid entries are named once; with none valid, the log says nobody gets in.
    void invalidEntriesLoggedOnce()
    {
        Rig rig;
        rig.server.setAccess(AccessList::parse(QStringLiteral("localhost, 10.0.0.0/33")), 0);
        QCOMPARE(rig.lines, (QStringList{"!Err Neplatná položka AllowFrom: localhost",
                                         "!Err Neplatná položka AllowFrom: 10.0.0.0/33",
                                         "!Err AllowFrom bez platné adresy: nikdo se nepřipojí"}));
    }

    // With MaxClients reached, the next client is refused; when one leaves, a new one
    // gets its place.
    void maxClientsReached()
    {
        Rig rig;
        rig.server.setAccess(AccessList(), 2);
        QVERIFY(rig.server.open(0, QStringLiteral("127.0.0.1")));
        QTcpSocket* a = rig.connectAndSend(QHostAddress::LocalHost, {});
        QTcpSocket* b = rig.connectAndSend(QHostAddress::LocalHost, {});
        QVERIFY(a && b);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.clients().clientCount(), 2, WaitMs);

        QTcpSocket* c = rig.connectAndSend(QHostAddress::LocalHost, bytes({0, 14, 12}));
        QVERIFY(c);
        QVERIFY(rig.refused(*c));
        QCOMPARE(rig.server.clients().clientCount(), 2);
        QVERIFY(rig.port.frames.isEmpty());
        QVERIFY(
            rig.lines.contains(RefusedLine + QStringLiteral("127.0.0.1 (dosažen MaxClients 2)")));

        a->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.clients().clientCount(), 1, WaitMs);
        QTcpSocket* d = rig.connectAndSend(QHostAddress::LocalHost, bytes({0, 14, 13}));
        QVERIFY(d);
        QTRY_COMPARE_WITH_TIMEOUT(rig.port.frames, QList<QByteArray>{bytes({0, 14, 13})}, WaitMs);
        QCOMPARE(rig.server.clients().clientCount(), 2);
    }

    // Bound to 127.0.0.1, the socket is not reachable on ::1; a text that is no address
    // is a failure to open, never every interface.
    void listenAddress()
    {
        Rig rig;
        QVERIFY(rig.server.open(0, QStringLiteral(" 127.0.0.1 ")));
        QCOMPARE(rig.server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        if (ipv6LoopbackAvailable()) {
            QTcpSocket v6;
            v6.connectToHost(QHostAddress::LocalHostIPv6, rig.server.serverPort());
            QVERIFY(!v6.waitForConnected(WaitMs));
            QCOMPARE(v6.error(), QAbstractSocket::ConnectionRefusedError);
        }

        Rig bad;
        QVERIFY(!bad.server.open(0, QStringLiteral("localhost")));
        QVERIFY(!bad.server.isListening());
        QCOMPARE(bad.lines, (QStringList{"!Err Neplatná adresa ListenAddress: localhost",
                                         "!Err Chyba otevření socketu TCP/IP",
                                         "!Err Důvod: ListenAddress „localhost“ není adresa IP"}));
    }

    // 500 clients connect at once while the agent does not get to accept them: the
    // system holds every one of them ready (with a small listen backlog most of them
    // would wait for a retransmission, a second or more, and here, where nobody accepts
    // meanwhile, for ever), and all are then accepted.
    void burstOfConnectsAllAccepted()
    {
        constexpr int Burst = 500;
        QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
        if (somaxconn.open(QIODevice::ReadOnly) && somaxconn.readAll().trimmed().toInt() < Burst)
            QSKIP("the system holds fewer pending connections than the burst");
        // Both ends of every connection live in this process.
        rlimit files{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
        if (files.rlim_cur < rlim_t(4 * Burst)) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * Burst);
            ::setrlimit(RLIMIT_NOFILE, &files);
        }

        Rig rig;
        QVERIFY(rig.server.open(0, QStringLiteral("127.0.0.1")));
        // Plain non-blocking sockets: each connect() is issued at once, in a row.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(rig.server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<Fd> burst;
        std::vector<pollfd> waiting;
        for (int i = 0; i < Burst; ++i) {
            burst.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            QVERIFY(burst.back().fd >= 0);
            const int r =
                ::connect(burst.back().fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            QVERIFY(r == 0 || errno == EINPROGRESS);
            waiting.push_back({burst.back().fd, POLLOUT, 0});
        }

        // Without the event loop nothing is accepted yet: a connection completes only
        // if the system keeps it ready.
        const QDeadlineTimer deadline(5000);
        while (!waiting.empty() && !deadline.hasExpired()) {
            if (::poll(waiting.data(), waiting.size(), int(deadline.remainingTime())) <= 0)
                break;
            for (const pollfd& p : waiting) {
                int error = -1;
                socklen_t size = sizeof error;
                if (p.revents != 0)
                    QVERIFY(::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                            error == 0);
            }
            std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
        }
        QCOMPARE(int(waiting.size()), 0);

        QTRY_COMPARE_WITH_TIMEOUT(rig.server.clients().clientCount(), Burst, WaitMs);
        QCOMPARE(rig.lines.filter(RefusedLine).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAccessControl)
#include "tst_accesscontrol.moc"
