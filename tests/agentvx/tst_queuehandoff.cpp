// The hand-off of messages to the queue's writer: which later offer a late hand-off
// settles, how long it is remembered (a fake clock) and how many are, and that the
// shutdown writes what was handed over. The disk is held by the writer's hold, so that
// which hand-offs are late does not depend on the machine.
#include "network/outgoingqueue.h"
#include "network/queuehandoff.h"

#include <QTemporaryDir>
#include <QTest>

using namespace agentvx;

namespace {

QueuedMessage message(const QString& key)
{
    return {"ustredna@example.cz", "jan@example.cz",
            "Subject: " + key.toStdString() + "\r\n\r\nLinka 21\r\n"};
}

struct Fixture
{
    QTemporaryDir dir;
    OutgoingQueue queue{dir.path().toStdString()};
    std::atomic<bool> held{false};
    std::chrono::seconds advanced{0};
    std::unique_ptr<QueueHandOff> handOff;

    explicit Fixture(std::size_t mostLate = 256)
    {
        QueueHandOff::Settings settings;
        settings.mostLate = mostLate;
        const auto start = QueueHandOff::Clock::now();
        settings.now = [this, start] { return start + advanced; };
        handOff = std::make_unique<QueueHandOff>(
            queue, settings, [] {}, [this] { return held.load(); });
        queue.prepare();
    }
    std::size_t queued() const
    {
        return queue.waiting().value_or(std::vector<std::string>{}).size();
    }
};

} // namespace

class TestQueueHandOff : public QObject
{
    Q_OBJECT

private slots:
    void lateHandOffSettlesOneOffer_data();
    void lateHandOffSettlesOneOffer();
    void stopWritesWhatWasHandedOver();
};

void TestQueueHandOff::lateHandOffSettlesOneOffer_data()
{
    QTest::addColumn<int>("mostLate");
    QTest::addColumn<QStringList>("late");
    QTest::addColumn<int>("advance");
    QTest::addColumn<QStringList>("offers");
    QTest::addColumn<QList<bool>>("settled");
    const QStringList a{"A"};
    QTest::newRow("one late, offered twice")
        << 256 << a << 0 << QStringList{"A", "A"} << QList<bool>{true, false};
    QTest::newRow("other contents settle nothing")
        << 256 << a << 0 << QStringList{"B", "A"} << QList<bool>{false, true};
    QTest::newRow("remembered for a minute") << 256 << a << 59 << a << QList<bool>{true};
    QTest::newRow("forgotten after a minute") << 256 << a << 60 << a << QList<bool>{false};
    QTest::newRow("the oldest forgotten past the most")
        << 1 << QStringList{"A", "B"} << 0 << QStringList{"B", "A"} << QList<bool>{true, false};
}

void TestQueueHandOff::lateHandOffSettlesOneOffer()
{
    QFETCH(int, mostLate);
    QFETCH(QStringList, late);
    QFETCH(int, advance);
    QFETCH(QStringList, offers);
    QFETCH(QList<bool>, settled);
    Fixture f{static_cast<std::size_t>(mostLate)};
    QVERIFY(f.handOff->start());
    f.held = true;
    for (const QString& key : late)
        QCOMPARE(f.handOff->offer(key.toStdString(), true, message(key)).result, NotYetQueued);
    QCOMPARE(f.queued(), std::size_t(0));
    f.held = false;
    QTRY_COMPARE(f.queued(), std::size_t(late.size()));

    f.advanced = std::chrono::seconds(advance);
    QList<bool> got;
    for (const QString& key : offers) {
        const QueueHandOff::Outcome o = f.handOff->offer(key.toStdString(), true, message(key));
        // A new message is written, in time or late (the machine's disk decides).
        QVERIFY(o.result == Ok || (o.result == NotYetQueued && !o.earlier));
        got << o.earlier;
    }
    QCOMPARE(got, settled);
    // Each offer not settled by a late hand-off is a message of its own.
    QTRY_COMPARE(f.queued(), std::size_t(late.size() + settled.count(false)));
}

void TestQueueHandOff::stopWritesWhatWasHandedOver()
{
    Fixture f;
    QVERIFY(f.handOff->start());
    f.held = true;
    QCOMPARE(f.handOff->offer("A", false, message("A")).result, NotYetQueued);
    QCOMPARE(f.handOff->offer("B", false, message("B")).result, NotYetQueued);
    f.handOff->stop();
    QCOMPARE(f.queued(), std::size_t(2));
    // Nothing is taken once stopped.
    QCOMPARE(f.handOff->offer("C", false, message("C")).result, DeliveryFailed);
    QCOMPARE(f.queued(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestQueueHandOff)
#include "tst_queuehandoff.moc"
