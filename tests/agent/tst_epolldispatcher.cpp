// The headless agent's epoll event dispatcher, installed as the application's dispatcher
// the way main() installs it: timers, socket notifiers, posted events, nested loops and
// Qt's own sockets on top of it.

#include "common/loopmain.h"
#include "common/socketpair.h"
#include "core/linux/epolleventdispatcher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {
constexpr int WaitMs = 10000;

} // namespace

class TstEpollDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isTheApplicationsDispatcher()
    {
        QVERIFY(qobject_cast<EpollEventDispatcher*>(QCoreApplication::eventDispatcher()));
    }

    // Timers fall due in the order of their deadlines, repeat with their period, stop when
    // stopped, and a zero timer runs on every pass.
    void timers()
    {
        QStringList fired;
        QTimer late, repeating, zero;
        late.setSingleShot(true);
        late.setInterval(60);
        repeating.setInterval(5);
        zero.setInterval(0);
        int zeros = 0, repeats = 0;
        connect(&late, &QTimer::timeout, [&] { fired << u"late"_qs; });
        connect(&repeating, &QTimer::timeout, [&] {
            if (++repeats == 3)
                fired << u"third repeat"_qs;
        });
        connect(&zero, &QTimer::timeout, [&] {
            if (++zeros == 2)
                zero.stop();
        });
        late.start();
        repeating.start();
        zero.start();
        QTRY_COMPARE_WITH_TIMEOUT(fired, (QStringList{u"third repeat"_qs, u"late"_qs}), WaitMs);
        QCOMPARE(zeros, 2);
        QVERIFY(!late.isActive());
        repeating.stop();
        const int stoppedAt = repeats;
        bool later = false; // three periods of the stopped timer
        QTimer::singleShot(15, [&] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, WaitMs);
        QCOMPARE(repeats, stoppedAt);
        QVERIFY(QCoreApplication::eventDispatcher()->remainingTime(repeating.timerId()) < 0);
    }

    // Only the descriptor that is ready is reported, however many others are watched; a
    // disabled notifier is quiet; a notifier stays ready while its data is unread.
    void socketNotifiers()
    {
        std::vector<std::unique_ptr<SocketPair>> idle;
        std::vector<std::unique_ptr<QSocketNotifier>> idleNotifiers;
        int idleActivations = 0;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(std::make_unique<SocketPair>());
            idleNotifiers.push_back(
                std::make_unique<QSocketNotifier>(idle.back()->fd[0], QSocketNotifier::Read));
            connect(idleNotifiers.back().get(), &QSocketNotifier::activated,
                    [&] { ++idleActivations; });
        }
        SocketPair active;
        QSocketNotifier reader(active.fd[0], QSocketNotifier::Read);
        int reads = 0;
        connect(&reader, &QSocketNotifier::activated, [&] { ++reads; });
        active.send();
        QTRY_VERIFY_WITH_TIMEOUT(reads >= 2, WaitMs); // level-triggered: still unread
        active.drain();
        reader.setEnabled(false);
        active.send();
        const int whileDisabled = reads;
        for (int pass = 0; pass < 3; ++pass) // a ready, enabled notifier fires in one pass
            QCoreApplication::processEvents();
        QCOMPARE(reads, whileDisabled);
        reader.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(reads > whileDisabled, WaitMs);
        QCOMPARE(idleActivations, 0);

        QSocketNotifier writer(active.fd[0], QSocketNotifier::Write);
        bool writable = false;
        connect(&writer, &QSocketNotifier::activated, [&] {
            writable = true;
            writer.setEnabled(false);
        });
        QTRY_VERIFY_WITH_TIMEOUT(writable, WaitMs);
    }

    // A handler that deletes another ready notifier in the same pass: that one is not
    // told any more, and nothing touches the deleted object.
    void notifierDeletedByAnotherInTheSamePass()
    {
        SocketPair a, b;
        auto first = std::make_unique<QSocketNotifier>(a.fd[0], QSocketNotifier::Read);
        QPointer<QSocketNotifier> second = new QSocketNotifier(b.fd[0], QSocketNotifier::Read);
        int firsts = 0, seconds = 0;
        connect(first.get(), &QSocketNotifier::activated, [&] {
            ++firsts;
            delete second.data();
            a.drain();
        });
        connect(second.data(), &QSocketNotifier::activated, [&] {
            ++seconds;
            first.reset();
            b.drain();
        });
        a.send();
        b.send();
        QTRY_VERIFY_WITH_TIMEOUT(firsts + seconds >= 1, WaitMs);
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        QCOMPARE(firsts + seconds, 1);
    }

    // A descriptor number closed and given to a new socket is watched afresh.
    void reusedDescriptor()
    {
        int number = -1;
        {
            SocketPair old;
            QSocketNotifier n(old.fd[0], QSocketNotifier::Read);
            number = old.fd[0];
        }
        SocketPair fresh; // takes the lowest free numbers again
        QCOMPARE(fresh.fd[0], number);
        QSocketNotifier n(fresh.fd[0], QSocketNotifier::Read);
        bool read = false;
        connect(&n, &QSocketNotifier::activated, [&] {
            read = true;
            fresh.drain();
        });
        fresh.send();
        QTRY_VERIFY_WITH_TIMEOUT(read, WaitMs);
    }

    // Posted events, deleteLater, queued calls and a nested loop that is left by exit().
    void postedEventsAndNestedLoops()
    {
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        bool queued = false;
        QMetaObject::invokeMethod(
            this, [&] { queued = true; }, Qt::QueuedConnection);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 7);
        QVERIFY(queued);
        QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), WaitMs);
    }

    // Qt's sockets on top: connect, request, reply, close.
    void tcpRoundTrip()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket* accepted = nullptr;
        connect(&server, &QTcpServer::newConnection, [&] {
            accepted = server.nextPendingConnection();
            connect(accepted, &QTcpSocket::readyRead,
                    [accepted] { accepted->write(accepted->readAll().toUpper()); });
        });
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(accepted, WaitMs);
        QByteArray got;
        connect(&client, &QTcpSocket::readyRead, [&] { got += client.readAll(); });
        for (const char* word : {"abc", "def"}) {
            got.clear();
            client.write(word);
            QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray(word).toUpper(), WaitMs);
        }
        bool closed = false;
        connect(accepted, &QTcpSocket::disconnected, [&] { closed = true; });
        client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(closed, WaitMs);
    }
};

SARVIK_TEST_MAIN_ON_LOOP(TstEpollDispatcher)

#include "tst_epolldispatcher.moc"
