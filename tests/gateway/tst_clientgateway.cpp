#include "common/bytes.h"
#include "common/linkstates.h"
#include "common/loopmain.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "data/packetdecoder.h"
#include "gateway/clientconnection.h"
#include "gateway/clientrequesthandler.h"
#include "gateway/responsecache.h"
#include "gateway/serversocket.h"
#include "link/packetsender.h"
#include "link/tcommpack.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using sarvik::test::enterLinkState;

namespace {

constexpr int WaitMs = 10000;

// Records the frames the agent writes to the exchange.
class FakePort : public PacketPort
{
public:
    struct Frame
    {
        uint8_t seq;
        QByteArray payload;
    };
    bool IsOpen() const override { return true; }
    void WritePacket(uint8_t seq, QByteArrayView payload) override
    {
        frames.append({seq, payload.toByteArray()});
    }
    QList<Frame> frames;
};

// The gateway wired as the engine wires it, listening on an ephemeral local port, with
// the dispatcher's part for client replies played by answer().
struct Rig
{
    EventLog log;
    LinkControl link;
    FakePort port;
    PacketSender sender{log, port, link};
    qint64 now = 1'000'000;
    ResponseCache cache{8, [this] { return now; }};
    ServerSocket server{log};
    ClientRequestHandler handler{log, link, sender, cache, server.clients()};
    QStringList lines; // tag and text of every log line
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // One of the agent's own actions is due: the engine's poll schedule answers this.
    bool ownActionDue = false;

    Rig()
    {
        handler.setOwnActionDue([this] { return ownActionDue; });
        QObject::connect(&log, &EventLog::lineWritten,
                         [this](const QString& line) { lines.append(line.mid(10)); });
        log.switches() = LogSwitches{};
    }

    QTcpSocket* connectClient()
    {
        const int before = server.clients().clientCount();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!QTest::qWaitFor(
                [&] {
                    return socket->state() == QAbstractSocket::ConnectedState &&
                           server.clients().clientCount() == before + 1;
                },
                WaitMs))
            return nullptr;
        clients.push_back(std::move(socket));
        return clients.back().get();
    }

    // A client whose system receive buffer is only `bytes` (set before it connects, as the
    // system requires), so that the system takes little of what the agent sends it; the
    // agent's end gets the same small send buffer. Null when it could not be set up.
    QTcpSocket* connectSmallClient(int bytes)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return nullptr;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto socket = std::make_unique<QTcpSocket>();
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            !socket->setSocketDescriptor(fd)) {
            ::close(fd);
            return nullptr;
        }
        clients.push_back(std::move(socket));
        QTcpSocket* client = clients.back().get();
        ClientConnection* agentEnd = nullptr;
        if (!QTest::qWaitFor([&] { return (agentEnd = agentSide(*client)) != nullptr; }, WaitMs))
            return nullptr;
        if (::setsockopt(agentEnd->handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0)
            return nullptr;
        return client;
    }

    // The agent's end of a client's connection: the one whose peer is the client's port
    // (the handle is the descriptor).
    ClientConnection* agentSide(const QTcpSocket& client) const
    {
        for (ClientConnection* c : server.clients().connections()) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            if (::getpeername(c->handle(), reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                ntohs(peer.sin_port) == client.localPort())
                return c;
        }
        return nullptr;
    }
    // A client whose connection the agent accepts on handle, a number the agent has freed.
    // The system gives a new descriptor the lowest free number: every lower free number is
    // taken for the moment, and the client's own socket is made before handle is let go.
    // Null when handle is not free or the agent's end got another number.
    QTcpSocket* connectClientOnHandle(int32_t handle)
    {
        std::vector<int> taken;
        const auto release = qScopeGuard([&] {
            for (int fd : taken)
                ::close(fd);
        });
        int fd;
        while ((fd = ::open("/dev/null", O_RDONLY)) >= 0 && fd < handle)
            taken.push_back(fd);
        if (fd < 0)
            return nullptr;
        taken.push_back(fd);
        if (fd != handle)
            return nullptr;
        const int own = ::socket(AF_INET, SOCK_STREAM, 0);
        if (own < 0)
            return nullptr;
        ::close(fd);
        taken.pop_back();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto socket = std::make_unique<QTcpSocket>();
        if (::connect(own, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            !socket->setSocketDescriptor(own)) {
            ::close(own);
            return nullptr;
        }
        clients.push_back(std::move(socket));
        QTcpSocket* client = clients.back().get();
        if (!QTest::qWaitFor([&] { return agentSide(*client) != nullptr; }, WaitMs))
            return nullptr;
        return handleOf(*client) == handle ? client : nullptr;
    }
    int32_t handleOf(const QTcpSocket& client) const
    {
        ClientConnection* c = agentSide(client);
        return c ? c->handle() : -1;
    }
    QString tag(const char* prefix, const QTcpSocket& client) const
    {
        return QString::fromUtf8(prefix) + u"127.0.0.1:"_qs + QString::number(handleOf(client));
    }

    // Sends a request and waits until the agent has handled it.
    bool send(QTcpSocket& client, const QByteArray& request)
    {
        const quint64 before = handler.requestsRead();
        client.write(request);
        return QTest::qWaitFor([&] { return handler.requestsRead() > before; }, WaitMs);
    }

    // What the dispatcher does with a reply matched to a pkClient record.
    bool answer(uint8_t seq, const QByteArray& reply)
    {
        const std::optional<PendingRequest> record = sender.TakePendingRequest(seq);
        if (!record)
            return false;
        if (cache.MaxCache() != 0)
            cache.Store(*record, reply);
        handler.deliverClientReply(
            *record, reply,
            PacketDecoder::PacketToText(PacketDirection::Reply, reply, record->Op, false));
        enterLinkState(link, LinkState::Idle);
        return true;
    }

    // Everything the agent has sent to client so far. A busy reply is provoked as an end
    // mark: TCP keeps order, so whatever was sent before it has arrived with it.
    QByteArray receivedBy(QTcpSocket& client)
    {
        const LinkState state = link.state();
        const bool stackable = handler.Stackable();
        enterLinkState(link, LinkState::Waiting);
        handler.setStackable(false);
        const QByteArray mark = bytes({255, 0x63});
        QByteArray got;
        client.write(bytes({0, 0x63, 0}));
        const bool marked = QTest::qWaitFor(
            [&] {
                got += client.readAll();
                return got.endsWith(mark);
            },
            WaitMs);
        enterLinkState(link, state);
        handler.setStackable(stackable);
        return marked ? got.chopped(mark.size()) : QByteArray("(no end mark)");
    }

    int linesTagged(const QString& tag) const
    {
        int n = 0;
        for (const QString& line : lines)
            n += line.startsWith(tag + QLatin1Char(' ')) ? 1 : 0;
        return n;
    }
};

} // namespace

class TestClientGateway : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Rig> rig;

private Q_SLOTS:
    void init()
    {
        rig = std::make_unique<Rig>();
        QVERIFY(rig->server.open(0, QHostAddress::LocalHost));
        QVERIFY(rig->server.serverPort() != 0);
    }
    void cleanup()
    {
        rig->clients.clear();
        rig.reset();
    }

    // With every switch off no text is made; switches turned on while the agent runs
    // show the very next request, its reply and the next cache hit in full.
    void switchTurnedOnLaterLogsTheNextRequestInFull()
    {
        rig->log.switches() = LogSwitches{false, false, false, false, false, false, false};
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        rig->lines.clear(); // the socket's own start line
        auto deliver = [&](int frame, const QByteArray& reply) {
            const std::optional<PendingRequest> record =
                rig->sender.TakePendingRequest(rig->port.frames[frame].seq);
            QVERIFY(record);
            rig->cache.Store(*record, reply);
            rig->handler.deliverClientReply(
                *record, reply,
                PacketDecoder::packetText(PacketDirection::Reply, reply, record->Op));
            enterLinkState(rig->link, LinkState::Idle);
        };
        QVERIFY(rig->send(*a, bytes({1, 3, 1, 7})));
        QCOMPARE(rig->log.status(), u">COM     Zápis Trasa[1]"_qs); // made when asked for
        deliver(0, bytes({0, 3, 1}));
        QVERIFY(rig->send(*a, bytes({0, 0, 0})));
        deliver(1, bytes({0, 0, 0, 5}));
        QVERIFY(rig->send(*a, bytes({0, 0, 0}))); // a cache hit
        QCOMPARE(rig->lines, QStringList());

        LogSwitches& sw = rig->log.switches();
        sw.TcpIp_In = sw.TcpIp_Out = sw.Com_In = sw.Com_Out = true;
        QVERIFY(rig->send(*a, bytes({1, 3, 2, 7})));
        deliver(2, bytes({0, 3, 2}));
        QVERIFY(rig->send(*a, bytes({0, 0, 0})));
        const QString in = rig->tag("<IP:", *a), out = rig->tag(">IP:", *a);
        QCOMPARE(rig->lines, (QStringList{
                                 in + u" Zápis Trasa[2]"_qs,
                                 u">COM Zápis Trasa[2]"_qs,
                                 u"<COM Trasa[2]"_qs,
                                 out + u" Trasa[2]"_qs,
                                 in + u" Čtení Global[0]"_qs,
                                 u"<CCH Global[0]"_qs,
                                 out + u" Global[0]"_qs,
                             }));
        QCOMPARE(rig->port.frames.size(), 3);
        QCOMPARE(rig->port.frames[2].payload, bytes({1, 3, 2, 7}));
    }

    // Cache hits log the texts of what was asked and of the entry as it is now: an entry
    // stored again with another reply logs the new reply; a request too short to be
    // answered from the cache is logged as it is forwarded.
    void cacheHitTextsFollowTheEntry()
    {
        LogSwitches& sw = rig->log.switches();
        sw.TcpIp_In = sw.Com_In = true;
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        const QString in = rig->tag("<IP:", *a);
        rig->lines.clear();
        rig->cache.Store(bytes({0, 3, 1}), bytes({0, 3, 1, 9}));
        QVERIFY(rig->send(*a, bytes({0, 3, 1})));
        QVERIFY(rig->send(*a, bytes({0, 3, 1})));
        rig->cache.Store(bytes({0, 3, 1}), bytes({5, 3, 1}));
        QVERIFY(rig->send(*a, bytes({0, 3, 1})));
        QVERIFY(rig->send(*a, bytes({0, 3})));
        QCOMPARE(rig->lines, (QStringList{
                                 in + u" Čtení Trasa[1]"_qs,
                                 u"<CCH Trasa[1]"_qs,
                                 in + u" Čtení Trasa[1]"_qs,
                                 u"<CCH Trasa[1]"_qs,
                                 in + u" Čtení Trasa[1]"_qs,
                                 u"<CCH Trasa[1]Error 5: "_qs,
                                 in + u" Čtení Trasa[?]"_qs,
                             }));
        QCOMPARE(rig->port.frames.size(), 1);
    }

    void requestForwardedAndReplyReturnedUnchanged()
    {
        rig->log.switches().TcpIp_Out = true;
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        const QByteArray request = bytes({0, 22, 0});
        QVERIFY(rig->send(*a, request));

        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->port.frames[0].payload, request);
        QCOMPARE(rig->link.state(), LinkState::Waiting);
        QCOMPARE(rig->linesTagged(rig->tag("<IP:", *a)), 1);

        // Bytes that a frame would escape (0xEE) travel to the client unchanged.
        const QByteArray reply = bytes({0, 22, 0, 0xEE, 0x23, 0, 0xFF});
        QVERIFY(rig->answer(rig->port.frames[0].seq, reply));
        QCOMPARE(rig->receivedBy(*a), reply);
        QCOMPARE(rig->linesTagged(QStringLiteral("<COM")), 1);
        QCOMPARE(rig->linesTagged(rig->tag(">IP:", *a)), 1);
    }

    void forwardedPacketLoggedOnce_data()
    {
        QTest::addColumn<bool>("comOut");
        QTest::addColumn<bool>("comLocOut");
        QTest::addColumn<int>("lines");
        QTest::newRow("both off") << false << false << 0;
        QTest::newRow("Com_Out only") << true << false << 1;
        QTest::newRow("Com_LocOut only") << false << true << 1;
        QTest::newRow("both on") << true << true << 1;
    }
    void forwardedPacketLoggedOnce()
    {
        QFETCH(bool, comOut);
        QFETCH(bool, comLocOut);
        QFETCH(int, lines);
        rig->log.switches().Com_Out = comOut;
        rig->log.switches().Com_LocOut = comLocOut;
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, bytes({0, 14, 0})));
        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->linesTagged(QStringLiteral(">COM")), lines);
    }

    void twoClientsGetOnlyTheirOwnReplies()
    {
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        QVERIFY(rig->handleOf(*a) != rig->handleOf(*b));
        QCOMPARE(rig->server.clients().FindClient(rig->handleOf(*a)), rig->agentSide(*a));
        QCOMPARE(rig->server.clients().FindClient(rig->handleOf(*b)), rig->agentSide(*b));
        QVERIFY(!rig->server.clients().FindClient(0));
        QVERIFY(!rig->server.clients().FindClient(-1));

        QVERIFY(rig->send(*a, bytes({0, 14, 1})));
        rig->link.timedOut(); // as after a time-out
        QVERIFY(rig->send(*b, bytes({0, 14, 2})));
        QCOMPARE(rig->port.frames.size(), 2);

        // Answered in the opposite order.
        QVERIFY(rig->answer(rig->port.frames[1].seq, bytes({0, 14, 2, 0xB})));
        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 1, 0xA})));
        QCOMPARE(rig->receivedBy(*a), bytes({0, 14, 1, 0xA}));
        QCOMPARE(rig->receivedBy(*b), bytes({0, 14, 2, 0xB}));
    }

    void replyToDepartedClientIsCachedNotSent()
    {
        rig->log.switches().TcpIp_Out = true;
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, bytes({0, 14, 3})));
        const QString departedTag = rig->tag(">IP:", *a);
        QSignalSpy status(&rig->log, &EventLog::statusChanged);
        a->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), 0, WaitMs);
        QVERIFY(status.contains({QStringLiteral("OnClientDisconnect 127.0.0.1")}));

        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 3, 5})));
        QCOMPARE(rig->linesTagged(QStringLiteral("<COM")), 1);
        QCOMPARE(rig->linesTagged(departedTag), 0);
        QVERIFY(rig->cache.Lookup(bytes({0, 14, 3}), true).has_value());
    }

    // The system gives a closed connection's handle to the next one. A reply, or a
    // held request, of the departed client must not be taken for the newcomer's.
    void reusedHandleDoesNotInheritReplies()
    {
        rig->cache.Store(bytes({0, 1}), bytes({0})); // keep the cache out of the way
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, bytes({1, 14, 4, 9})));
        const uint8_t seq = rig->port.frames[0].seq;
        a->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), 0, WaitMs);

        QTcpSocket* b = rig->connectClient();
        QVERIFY(b);
        std::optional<PendingRequest> record = rig->sender.TakePendingRequest(seq);
        QVERIFY(record);
        // Usually the system has reused the number already; where it has not, the record
        // is given the newcomer's number, which is what reuse amounts to.
        record->ClientHandle = rig->handleOf(*b);
        QCOMPARE(rig->server.clients().FindClient(record->ClientHandle), rig->agentSide(*b));

        rig->handler.deliverClientReply(*record, bytes({0, 14, 4}), QStringLiteral("reply"));
        QCOMPARE(rig->receivedBy(*b), QByteArray());
    }

    // The held request of a client that has gone never goes out for the newer client that
    // the system gave its handle, whichever way the held request would go out: at another
    // client's read, or when the link becomes free.
    void reusedHandleDoesNotInheritHeldRequest_data()
    {
        QTest::addColumn<bool>("byRead");
        QTest::newRow("another client's read") << true;
        QTest::newRow("the link free") << false;
    }
    void reusedHandleDoesNotInheritHeldRequest()
    {
        QFETCH(bool, byRead);
        rig->handler.setStackable(true);
        enterLinkState(rig->link, LinkState::Waiting);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        const int32_t handleOfA = rig->handleOf(*a);
        QVERIFY(rig->send(*a, bytes({1, 14, 5, 9})));
        QCOMPARE(rig->handler.heldRequest().Data, bytes({1, 14, 5, 9}));
        a->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), 0, WaitMs);

        QTcpSocket* b = rig->connectClientOnHandle(handleOfA);
        QVERIFY(b);
        enterLinkState(rig->link, LinkState::Idle);
        if (byRead) {
            QTcpSocket* c = rig->connectClient();
            QVERIFY(c);
            QVERIFY(rig->send(*c, bytes({1, 14, 6, 9})));
            QCOMPARE(rig->port.frames.size(), 1);
            QCOMPARE(rig->port.frames[0].payload, bytes({1, 14, 6, 9}));
        } else {
            rig->handler.sendHeldRequest();
            QVERIFY(rig->port.frames.isEmpty());
        }
        QVERIFY(rig->handler.heldRequest().isEmpty());
        QCOMPARE(rig->receivedBy(*b), QByteArray());
    }

    // A link the agent's own due action is about to take is busy for clients, though
    // nothing is awaited on it yet.
    void busyLinkRefuses_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<bool>("actionDue");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("busyReply");
        QTest::newRow("waiting, read")
            << LinkState::Waiting << false << bytes({0, 22, 0}) << bytes({255, 22});
        QTest::newRow("waiting, write")
            << LinkState::Waiting << false << bytes({1, 5, 2, 7}) << bytes({255, 5});
        QTest::newRow("unreachable, unknown object")
            << LinkState::Unreachable << false << bytes({0, 200, 1}) << bytes({255, 200});
        QTest::newRow("no object code")
            << LinkState::Waiting << false << bytes({0}) << bytes({255, 0});
        QTest::newRow("idle link, own action due")
            << LinkState::Idle << true << bytes({0, 22, 0}) << bytes({255, 22});
    }
    void busyLinkRefuses()
    {
        QFETCH(LinkState, state);
        QFETCH(bool, actionDue);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, busyReply);
        rig->log.switches().Extent = true;
        rig->ownActionDue = actionDue;
        enterLinkState(rig->link, state);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, request));

        QCOMPARE(rig->receivedBy(*a), busyReply);
        QVERIFY(rig->port.frames.isEmpty());
        QVERIFY(rig->handler.heldRequest().isEmpty());
        QCOMPARE(rig->link.state(), state);
        QVERIFY(rig->linesTagged(rig->tag("<IP Err:", *a)) >= 1);
    }

    // While the link is busy (a reply awaited, or the agent's own action due on an idle
    // link) the one slot holds a client's request and another client is refused; a client
    // that asks again while its request is held replaces it: the newer request is the one
    // it waits for, and the older one is dropped without a busy reply.
    void heldWhileBusyOthersRefused_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<bool>("actionDue");
        QTest::addColumn<QList<QByteArray>>("asked"); // by the first client, in order
        QTest::newRow("one request")
            << LinkState::Waiting << false << QList<QByteArray>{bytes({0, 14, 7})};
        QTest::newRow("asked again") << LinkState::Waiting << false
                                     << QList<QByteArray>{bytes({0, 14, 7}), bytes({0, 14, 8})};
        QTest::newRow("idle link, own action due")
            << LinkState::Idle << true << QList<QByteArray>{bytes({0, 14, 7})};
    }
    void heldWhileBusyOthersRefused()
    {
        QFETCH(LinkState, state);
        QFETCH(bool, actionDue);
        QFETCH(QList<QByteArray>, asked);
        rig->handler.setStackable(true);
        rig->ownActionDue = actionDue;
        enterLinkState(rig->link, state);
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        for (const QByteArray& request : asked)
            QVERIFY(rig->send(*a, request));
        QVERIFY(rig->send(*b, bytes({0, 15, 7})));

        const HeldRequest& held = rig->handler.heldRequest();
        QCOMPARE(held.Data, asked.last());
        QCOMPARE(held.ClientHandle, rig->handleOf(*a));
        QCOMPARE(rig->receivedBy(*b), bytes({255, 15}));
        QVERIFY(rig->port.frames.isEmpty());
        // Last: asking for the end mark replaces a's held request.
        QVERIFY(rig->receivedBy(*a).isEmpty());
    }

    // When the link frees (a reply, a time-out) the held request goes out at once, with no
    // other client asking, unless the link is still busy or the agent's own action is due:
    // then it stays held, and goes out when the link is free of both.
    void heldRequestGoesOutWhenTheLinkFrees_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<bool>("actionDue");
        QTest::addColumn<bool>("sentAtOnce");
        QTest::newRow("idle link") << LinkState::Idle << false << true;
        QTest::newRow("idle link, own action due") << LinkState::Idle << true << false;
        QTest::newRow("reply still awaited") << LinkState::Waiting << false << false;
    }
    void heldRequestGoesOutWhenTheLinkFrees()
    {
        QFETCH(LinkState, state);
        QFETCH(bool, actionDue);
        QFETCH(bool, sentAtOnce);
        const QByteArray request = bytes({0, 14, 20});
        rig->handler.setStackable(true);
        enterLinkState(rig->link, LinkState::Waiting);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, request));
        QCOMPARE(rig->handler.heldRequest().Data, request);

        enterLinkState(rig->link, state);
        rig->ownActionDue = actionDue;
        rig->handler.sendHeldRequest();
        if (!sentAtOnce) {
            QVERIFY(rig->port.frames.isEmpty());
            QCOMPARE(rig->handler.heldRequest().Data, request);
            enterLinkState(rig->link, LinkState::Idle);
            rig->ownActionDue = false;
            rig->handler.sendHeldRequest();
        }
        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->port.frames[0].payload, request);
        QVERIFY(rig->handler.heldRequest().isEmpty());
        QCOMPARE(rig->link.state(), LinkState::Waiting);
        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 20, 3})));
        QCOMPARE(rig->receivedBy(*a), bytes({0, 14, 20, 3}));
    }

    void heldRequestOfDepartedClientFreesTheSlot()
    {
        rig->handler.setStackable(true);
        enterLinkState(rig->link, LinkState::Waiting);
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        QVERIFY(rig->send(*a, bytes({0, 14, 8})));
        a->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), 1, WaitMs);

        QVERIFY(rig->send(*b, bytes({0, 15, 8})));
        QCOMPARE(rig->handler.heldRequest().Data, bytes({0, 15, 8}));
        QCOMPARE(rig->handler.heldRequest().ClientHandle, rig->handleOf(*b));
    }

    void heldRequestGoesFirst()
    {
        rig->handler.setStackable(true);
        enterLinkState(rig->link, LinkState::Waiting);
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        QVERIFY(rig->send(*a, bytes({0, 14, 9})));
        enterLinkState(rig->link, LinkState::Idle);
        QVERIFY(rig->send(*b, bytes({0, 15, 9})));

        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->port.frames[0].payload, bytes({0, 14, 9}));
        QCOMPARE(rig->link.state(), LinkState::Waiting);
        QCOMPARE(rig->linesTagged(rig->tag("<IP:", *a)), 1);
        QCOMPARE(rig->linesTagged(rig->tag("<IP:", *b)), 0);
        QCOMPARE(rig->handler.heldRequest().Data, bytes({0, 15, 9}));
        QCOMPARE(rig->handler.heldRequest().ClientHandle, rig->handleOf(*b));

        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 9, 1})));
        QCOMPARE(rig->receivedBy(*a), bytes({0, 14, 9, 1}));
        QCOMPARE(rig->receivedBy(*b), QByteArray());
    }

    void sameClientDropsItsHeldRequest()
    {
        rig->handler.setStackable(true);
        enterLinkState(rig->link, LinkState::Waiting);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(rig->send(*a, bytes({0, 14, 10})));
        enterLinkState(rig->link, LinkState::Idle);
        QVERIFY(rig->send(*a, bytes({0, 14, 11})));

        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->port.frames[0].payload, bytes({0, 14, 11}));
        QVERIFY(rig->handler.heldRequest().isEmpty());
        QCOMPARE(rig->port.frames[0].seq, rig->sender.PacketCounter() - 1);
    }

    void cacheAnswersWhileLinkBusy()
    {
        rig->log.switches().TcpIp_Out = true;
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        const QByteArray request = bytes({0, 22, 0});
        const QByteArray reply = bytes({0, 22, 0, 1, 2, 3});
        QVERIFY(rig->send(*a, request));
        QVERIFY(rig->answer(rig->port.frames[0].seq, reply));
        QCOMPARE(rig->receivedBy(*a), reply);

        enterLinkState(rig->link, LinkState::Waiting);
        rig->now += 100;
        QVERIFY(rig->send(*b, request));
        QCOMPARE(rig->receivedBy(*b), reply);
        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->linesTagged(QStringLiteral("<CCH")), 1);
        QCOMPARE(rig->linesTagged(rig->tag(">IP:", *b)), 1);

        rig->now += 300; // 400 ms after the reply: the line status is stale
        QVERIFY(rig->send(*b, request));
        QCOMPARE(rig->receivedBy(*b), bytes({255, 22}));
    }

    // A request shorter than operation, object and index asks for nothing that was
    // stored: it goes the way of any uncached request (forwarded on an idle link, refused
    // on a busy one), while the whole request is still answered from the cache.
    void truncatedRequestIsNotAnsweredFromTheCache()
    {
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        const QByteArray reply = bytes({0, 5, 0, 1, 2, 3});
        QVERIFY(rig->send(*a, bytes({0, 5, 0})));
        QVERIFY(rig->answer(rig->port.frames[0].seq, reply));
        QCOMPARE(rig->receivedBy(*a), reply);

        QVERIFY(rig->send(*a, bytes({0})));
        QCOMPARE(rig->port.frames.size(), 2);
        QCOMPARE(rig->port.frames[1].payload, bytes({0}));
        QVERIFY(rig->receivedBy(*a).isEmpty()); // not from the cache
        QVERIFY(rig->answer(rig->port.frames[1].seq, bytes({0, 0x7f})));
        QCOMPARE(rig->receivedBy(*a), bytes({0, 0x7f}));

        enterLinkState(rig->link, LinkState::Waiting);
        QVERIFY(rig->send(*a, bytes({0, 5})));
        QCOMPARE(rig->receivedBy(*a), bytes({255, 5}));
        QVERIFY(rig->send(*a, bytes({0, 5, 0})));
        QCOMPARE(rig->receivedBy(*a), reply);
        QCOMPARE(rig->port.frames.size(), 2);
    }

    // One notification takes at most the 500-byte buffer; what is left is handled as
    // the next request without waiting for more data from the client.
    void oversizedReadLeavesRestForNextRound()
    {
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QByteArray data(600, '\x07');
        data[0] = 1;
        data[1] = 14;
        data[500] = 1;
        data[501] = 0x42;
        a->write(data);

        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += a->readAll();
                return got.size() >= 2;
            },
            WaitMs));
        QCOMPARE(got, bytes({255, 0x42}));
        QCOMPARE(rig->port.frames.size(), 1);
        QCOMPARE(rig->port.frames[0].payload, data.first(500));
        // The record keeps what fits; the frame carried the whole request.
        const std::optional<PendingRequest> record =
            rig->sender.TakePendingRequest(rig->port.frames[0].seq);
        QVERIFY(record);
        QCOMPARE(record->DataLength, 500);
        QCOMPARE(record->Data.toByteArray(), data.first(PendingRequest::DataCapacity));
    }

    void resetPeerIsShownAndLeavesOthersAlone()
    {
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        QSignalSpy status(&rig->log, &EventLog::statusChanged);
        // Linger with a zero timeout makes the close a reset.
        const linger hard{1, 0};
        QCOMPARE(
            ::setsockopt(int(a->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        a->abort();
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), 1, WaitMs);
        QVERIFY(status.contains({QStringLiteral("OnClientError")}));

        QVERIFY(rig->send(*b, bytes({0, 14, 12})));
        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 12, 1})));
        QCOMPARE(rig->receivedBy(*b), bytes({0, 14, 12, 1}));
    }

    // However a connection ends, the status line shows the same texts in the same order:
    // a close or a reset by the client as an error followed by the disconnect, the
    // agent's own close as the disconnect alone. The other client stays.
    void connectionEndStatusTexts_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("texts");
        const QString error = QStringLiteral("OnClientError");
        const QString gone = QStringLiteral("OnClientDisconnect 127.0.0.1");
        QTest::newRow("client closes") << "close" << QStringList{error, gone};
        QTest::newRow("client resets") << "reset" << QStringList{error, gone};
        QTest::newRow("client closes after a request") << "request" << QStringList{error, gone};
        QTest::newRow("agent closes") << "agent" << QStringList{gone, gone};
    }
    void connectionEndStatusTexts()
    {
        QFETCH(QString, end);
        QFETCH(QStringList, texts);
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        QSignalSpy status(&rig->log, &EventLog::statusChanged);
        if (end == u"reset") {
            // Linger with a zero timeout makes the close a reset.
            const linger hard{1, 0};
            QCOMPARE(
                ::setsockopt(int(a->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
                0);
            a->abort();
        } else if (end == u"request") {
            // The request and the close arrive together: the request is handled first.
            a->write(bytes({0, 14, 14}));
            a->disconnectFromHost();
        } else if (end == u"agent") {
            rig->server.close();
        } else {
            a->disconnectFromHost();
        }
        const int left = end == u"agent" ? 0 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(rig->server.clients().clientCount(), left, WaitMs);
        QStringList ends;
        for (const QList<QVariant>& s : status) {
            const QString text = s.first().toString();
            if (text.startsWith(u"OnClientError") || text.startsWith(u"OnClientDisconnect"))
                ends.append(text);
        }
        QCOMPARE(ends, texts);
        if (end == u"request") {
            QCOMPARE(rig->port.frames.size(), 1);
            QCOMPARE(rig->port.frames[0].payload, bytes({0, 14, 14}));
        }
        if (left == 1)
            QCOMPARE(rig->receivedBy(*b), QByteArray()); // still served
    }

    // No boundaries are looked for: one read is one request, whether the client's
    // bytes came in one piece or two.
    void oneReadIsOneRequest_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::newRow("two requests in one write")
            << QList<QByteArray>{bytes({0, 14, 15, 0, 15, 15})}
            << QList<QByteArray>{bytes({0, 14, 15, 0, 15, 15})};
        QTest::newRow("one request in two writes")
            << QList<QByteArray>{bytes({1, 14}), bytes({15, 7})}
            << QList<QByteArray>{bytes({1, 14}), bytes({15, 7})};
    }
    void oneReadIsOneRequest()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QList<QByteArray>, frames);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        for (const QByteArray& w : writes) {
            QVERIFY(rig->send(*a, w));
            enterLinkState(rig->link, LinkState::Idle); // as after the reply
        }
        QList<QByteArray> written;
        for (const FakePort::Frame& f : std::as_const(rig->port.frames))
            written.append(f.payload);
        QCOMPARE(written, frames);
    }

    // Replies that the system cannot take at once wait in the connection and reach the
    // client whole and in order once it reads; a reply sent while others wait goes
    // behind them.
    void partlyTakenRepliesArriveInOrder()
    {
        QTcpSocket* a = rig->connectSmallClient(2048);
        QVERIFY(a);
        a->setReadBufferSize(1); // the test's socket does not read on its own meanwhile
        QCOMPARE(rig->server.clients().clientCount(), 1);
        ClientConnection* c = rig->agentSide(*a);
        QVERIFY(c);

        // 40 replies of 1000 bytes, each filled with its own number: more than the system
        // buffers hold, less than the bound.
        QByteArray expected;
        for (int i = 0; i < 40; ++i) {
            const QByteArray reply(1000, char('A' + i));
            expected += reply;
            QVERIFY(rig->server.clients().send(*c, reply));
        }
        QVERIFY(c->unsentBytes() > 0);
        QVERIFY(c->unsentBytes() < expected.size());

        a->setReadBufferSize(0);
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += a->readAll();
                return got.size() >= expected.size();
            },
            WaitMs));
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
        QCOMPARE(c->unsentBytes(), 0);
        QCOMPARE(rig->log.status(), QStringLiteral("OnClientWrite"));
        QCOMPARE(rig->server.clients().clientCount(), 1);
    }

    // A client that asks and never reads its replies must not make the agent buffer them
    // without end: past the bound it is disconnected like a client whose socket failed.
    // A client that reads is never disconnected, however many replies it gets.
    void unsentRepliesAreBounded_data()
    {
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("requests");
        // 1000 replies of 256 bytes: four times the bound, far beyond what the small
        // system buffers below hold.
        QTest::newRow("client never reads") << false << 1000;
        QTest::newRow("client reads") << true << 400;
    }
    void unsentRepliesAreBounded()
    {
        QFETCH(bool, reads);
        QFETCH(int, requests);
        const QByteArray request = bytes({0, 0, 1}); // "Global": fresh for an hour
        const QByteArray reply = bytes({0, 0, 1}) + QByteArray(253, '\x5A');
        rig->cache.Store(request, reply);

        // Small system buffers on both ends, so that the system takes little of what the
        // agent sends.
        QTcpSocket* a = rig->connectSmallClient(2048);
        QVERIFY(a);
        // A read buffer of one byte keeps the test's own socket from reading on its own.
        a->setReadBufferSize(reads ? 0 : 1);
        QCOMPARE(rig->server.clients().clientCount(), 1);
        const ClientConnection* agentSide = rig->agentSide(*a);
        QVERIFY(agentSide);
        const int32_t handle = agentSide->handle();
        const uint64_t serial = agentSide->serial();
        QSignalSpy status(&rig->log, &EventLog::statusChanged);

        qint64 received = 0;
        int sent = 0;
        for (; sent < requests && rig->server.clients().clientCount() == 1; ++sent) {
            QVERIFY(rig->send(*a, request) || rig->server.clients().clientCount() == 0);
            // What the agent holds for the client never grows past the bound.
            if (const ClientConnection* c = rig->server.clients().liveClient(handle, serial))
                QVERIFY(c->unsentBytes() <= ClientRegistry::ClientUnsentLimit);
            if (reads)
                received += a->readAll().size();
        }
        if (reads) {
            QCOMPARE(rig->server.clients().clientCount(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(received += a->readAll().size(), qint64(sent) * reply.size(),
                                      WaitMs);
            QVERIFY(!status.contains({QStringLiteral("OnClientError")}));
        } else {
            QCOMPARE(rig->server.clients().clientCount(), 0);
            QVERIFY(status.contains({QStringLiteral("OnClientError")}));
        }
    }

    // A client that connects, sends and resets before the agent accepts it leaves a
    // connection whose address the system no longer reports; its tags must still name it.
    void connectionResetBeforeAcceptIsStillNamed()
    {
        rig->log.switches().TcpIp_In = true;
        QSignalSpy status(&rig->log, &EventLog::statusChanged);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(rig->server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes the connection on its own; the agent's event loop does not
        // run until the test waits below, so it accepts only after the reset.
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        QCOMPARE(::send(fd, "\x00\x0e\x00", 3, 0), ssize_t(3));
        const linger hard{1, 0};
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        ::close(fd);

        QTRY_VERIFY_WITH_TIMEOUT(!rig->lines.filter(QStringLiteral("<IP:")).isEmpty(), WaitMs);
        const QString line = rig->lines.filter(QStringLiteral("<IP:")).first();
        QVERIFY2(line.startsWith(QStringLiteral("<IP:?:")), qPrintable(line));
        QVERIFY(status.contains({QStringLiteral("OnClientConnect ?")}));
    }

    void closeEndsEveryConnection()
    {
        QTcpSocket* a = rig->connectClient();
        QTcpSocket* b = rig->connectClient();
        QVERIFY(a && b);
        rig->server.close();
        QVERIFY(!rig->server.isListening());
        QCOMPARE(rig->server.clients().clientCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(a->state(), QAbstractSocket::UnconnectedState, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->state(), QAbstractSocket::UnconnectedState, WaitMs);
    }

    void openFailsWhenPortTaken()
    {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        EventLog log;
        QStringList lines;
        connect(&log, &EventLog::lineWritten, [&](const QString& l) { lines.append(l.mid(10)); });
        QSignalSpy status(&log, &EventLog::statusChanged);
        ServerSocket second(log);

        QVERIFY(!second.open(occupant.serverPort(), QHostAddress::LocalHost));
        QVERIFY(!second.errorString().isEmpty());
        QVERIFY(!second.isListening());
        QCOMPARE(
            lines,
            (QStringList{
                QStringLiteral("!Err Chyba otevření socketu TCP/IP"),
                QStringLiteral("!Err Důvod: port %1 je již používán").arg(occupant.serverPort())}));
        QCOMPARE(status.first().first().toString(),
                 QStringLiteral("Chyba socketu:") + second.errorString());
    }

    void openAnnouncesSuccess()
    {
        EventLog log;
        QStringList lines;
        connect(&log, &EventLog::lineWritten, [&](const QString& l) { lines.append(l.mid(10)); });
        ServerSocket socket(log);
        QVERIFY(socket.open(0, QHostAddress::LocalHost));
        QCOMPARE(lines, QStringList{QStringLiteral("-OK- Otevření socketu TCP/IP")});
    }

    void connectionStatusTexts()
    {
        QSignalSpy status(&rig->log, &EventLog::statusChanged);
        QTcpSocket* a = rig->connectClient();
        QVERIFY(a);
        QVERIFY(status.contains({QStringLiteral("OnAccept")}));
        QVERIFY(status.contains({QStringLiteral("OnClientConnect 127.0.0.1")}));
        QVERIFY(rig->send(*a, bytes({0, 14, 13})));
        QVERIFY(status.contains({QStringLiteral("OnClientRead 127.0.0.1")}));

        // A delivered reply: its log line first, then the bytes go to the system.
        rig->log.switches().TcpIp_Out = true;
        status.clear();
        QVERIFY(rig->answer(rig->port.frames[0].seq, bytes({0, 14, 13, 1})));
        QVERIFY(status.size() >= 2);
        QVERIFY(status[status.size() - 2].first().toString().startsWith(rig->tag(">IP:", *a) +
                                                                        u"     "_qs));
        QCOMPARE(status.last().first().toString(), QStringLiteral("OnClientWrite"));
    }

    void addressText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("IPv4") << "192.168.1.20"
                              << "192.168.1.20";
        QTest::newRow("IPv4 mapped into IPv6") << "::ffff:10.0.0.7"
                                               << "10.0.0.7";
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "2001:db8::1";
    }
    void addressText()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QCOMPARE(ServerSocket::addressText(QHostAddress(address)), text);
    }
};

// Run on Qt's own dispatcher, and built a second time on the headless agent's epoll one.
SARVIK_TEST_MAIN_ON_LOOP(TestClientGateway)
#include "tst_clientgateway.moc"
