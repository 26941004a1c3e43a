/*
 * Checks the reply cache through its public calls, driving time with a fake clock the test owns.
 * Each test stores request/reply pairs with Store, moves m_now forward or back, and then asks
 * Lookup for a slot, reading the reply through replyOf. The tests pin down which requests are
 * kept, how long each object's reply stays fresh, and how a looked-up request matches a stored one
 * by prefix. They also cover how slots are reused in a ring whose write position Head reports.
 * Data-driven tests pair each _data table with the test of the same name, and QTest runs init
 * before every row.
 */
#include "common/bytes.h"
#include "gateway/responsecache.h"
#include "link/pendingrequest.h"

#include <QTest>
#include <initializer_list>

namespace {

// Builds a three-byte read request: operation 0, then the object code, then the index.
QByteArray read(int object, int index = 0)
{
    return bytes({0, object, index});
}

} // namespace

class TestResponseCache : public QObject
{
    Q_OBJECT

private:
    // Fake time in milliseconds; tests add an age to it after storing, so freshness depends only
    // on the difference.
    qint64 m_now = 0;
    ResponseCache::Clock clock()
    {
        // The lambda reads m_now on every call, so later changes to m_now age entries already in
        // the cache.
        return [this] { return m_now; };
    }
    // The reply the cache would serve for request now, or a null array.
    static QByteArray served(const ResponseCache& cache, const QByteArray& request)
    {
        // Passing true asks only for an entry still within its lifetime; a stale match counts as
        // absent here.
        const std::optional<int32_t> slot = cache.Lookup(request, true);
        return slot ? cache.replyOf(*slot).toByteArray() : QByteArray();
    }

private Q_SLOTS:
    // Resets the clock before every test and every data row, so no row inherits time moved by
    // another.
    void init() { m_now = 1'000'000; }

    void freshness_data()
    {
        QTest::addColumn<int>("object");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("served");
        // Object 22 lives 300 ms: at 299 ms it is served and at 300 ms it is not, so an entry
        // expires once its age reaches the lifetime.
        QTest::newRow("line status at 100 ms") << 22 << qint64(100) << true;
        QTest::newRow("line status at 299 ms") << 22 << qint64(299) << true;
        QTest::newRow("line status at its lifetime") << 22 << qint64(300) << false;
        QTest::newRow("line status at 400 ms") << 22 << qint64(400) << false;
        QTest::newRow("Global just before an hour") << 0 << qint64(3'599'999) << true;
        QTest::newRow("Global at an hour") << 0 << qint64(3'600'000) << false;
        QTest::newRow("last listed object") << 26 << qint64(59'999) << true;
        // Object 27 and object 200 both fall outside the listed objects; the object 200 rows show
        // a 10 ms lifetime (served at 9 ms, not at 10 ms).
        QTest::newRow("first unlisted object at 9 ms") << 27 << qint64(9) << true;
        QTest::newRow("object 200 at 9 ms") << 200 << qint64(9) << true;
        QTest::newRow("object 200 at 10 ms") << 200 << qint64(10) << false;
        // The clock the cache reads never runs back; if one did, an entry "from the
        // future" must not be served for longer than its lifetime.
        QTest::newRow("clock set back") << 22 << qint64(-100) << false;
        QTest::newRow("clock set back a day") << 0 << qint64(-86'400'000) << false;
    }
    void freshness()
    {
        QFETCH(int, object);
        QFETCH(qint64, age);
        QFETCH(bool, served);

        ResponseCache cache(4, clock());
        const QByteArray reply = bytes({0, object, 0, 7, 8});
        // The reply echoes operation 0, the object and index 0, then two data bytes.
        cache.Store(read(object), reply);
        // A negative age moves the clock before the store time.
        m_now += age;
        QCOMPARE(TestResponseCache::served(cache, read(object)), served ? reply : QByteArray());
        // A stale entry is passed over, not removed.
        QVERIFY(cache.Lookup(read(object), false).has_value());
    }

    void staleEntryIsUpdatedInPlace()
    {
        // Five slots, so neither store overwrites the other and Head is 2 after them.
        ResponseCache cache(5, clock());
        cache.Store(read(22), bytes({0, 22, 0, 1}));
        cache.Store(read(14), bytes({0, 14, 0, 9}));
        m_now += 400;
        QVERIFY(served(cache, read(22)).isNull());

        // Storing the same request again reuses its slot 0 rather than taking slot 2, so Count
        // stays 2 and Head does not move.
        cache.Store(read(22), bytes({0, 22, 0, 2}));
        QCOMPARE(cache.Count(), 2);
        QCOMPARE(cache.Head(), 2);
        QCOMPARE(*cache.Lookup(read(22), true), 0);
        QCOMPARE(served(cache, read(22)), bytes({0, 22, 0, 2}));
    }

    void onlyReadsAreStored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stored");
        QTest::newRow("read") << read(14) << bytes({0, 14, 0, 1, 2}) << true;
        // A reply starting with 5 is still stored because it answers a read request.
        QTest::newRow("read answered with an error") << read(14) << bytes({5, 14, 0}) << true;
        QTest::newRow("write") << bytes({1, 14, 0, 3}) << bytes({0, 14, 0}) << false;
        // Operations 2 to 5 are never stored, whatever the reply.
        for (int op = 2; op <= 5; ++op)
            QTest::addRow("operation %d", op) << bytes({op, 14, 0}) << bytes({0}) << false;
        // A read of one byte lacks object and index and is refused.
        QTest::newRow("read without object code") << bytes({0}) << bytes({3}) << false;
        // 3 bytes plus 253 is exactly 256 and is kept; 254 makes 257 and is refused.
        QTest::newRow("request of 256 bytes")
            << read(14) + QByteArray(253, '\x01') << bytes({0, 14}) << true;
        QTest::newRow("request over 256 bytes")
            << read(14) + QByteArray(254, '\x01') << bytes({0, 14}) << false;
        // Reply limit likewise: 2 plus 254 is 256 and is kept, 2 plus 255 is refused.
        QTest::newRow("reply of 256 bytes")
            << read(14) << bytes({0, 14}) + QByteArray(254, 'r') << true;
        QTest::newRow("reply over 256 bytes")
            << read(14) << bytes({0, 14}) + QByteArray(255, 'r') << false;
    }
    void onlyReadsAreStored()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(bool, stored);

        ResponseCache cache(3, clock());
        cache.Store(request, reply);
        QCOMPARE(cache.Count(), stored ? 1 : 0);
        QCOMPARE(served(cache, request), stored ? reply : QByteArray());
    }

    void offerFromPendingRecord()
    {
        ResponseCache cache(3, clock());
        PendingRequest whole;
        whole.Data = read(14, 3);
        // DataLength equals the bytes held, so the record is whole and is stored.
        whole.DataLength = 3;
        cache.Store(whole, bytes({0, 14, 3, 1}));
        QCOMPARE(served(cache, read(14, 3)), bytes({0, 14, 3, 1}));

        // The record of a longer request keeps only its first 256 bytes; its reply must
        // not be served to a request that merely shares them.
        PendingRequest cut;
        cut.Data = read(15) + QByteArray(253, '\x02');
        // DataLength 300 exceeds the 256 bytes held, so Store refuses the record and Count stays
        // 1.
        cut.DataLength = 300;
        cache.Store(cut, bytes({0, 15, 0, 9}));
        QCOMPARE(cache.Count(), 1);
        QVERIFY(served(cache, cut.Data.toByteArray()).isNull());
    }

    void singleSlot()
    {
        // With one slot the write position wraps straight back, so Head stays 0 after each store.
        ResponseCache cache(1, clock());
        cache.Store(read(14, 1), bytes({0, 14, 1, 1}));
        cache.Store(read(14, 2), bytes({0, 14, 2, 2}));
        QCOMPARE(cache.Count(), 1);
        QCOMPARE(cache.Head(), 0);
        QVERIFY(served(cache, read(14, 1)).isNull());
        QCOMPARE(served(cache, read(14, 2)), bytes({0, 14, 2, 2}));

        // Ten ms later a store of the same request overwrites the entry in place instead of adding
        // one.
        m_now += 10;
        cache.Store(read(14, 2), bytes({0, 14, 2, 3}));
        QCOMPARE(cache.Count(), 1);
        QCOMPARE(served(cache, read(14, 2)), bytes({0, 14, 2, 3}));
    }

    void prefixAndNewestFirst()
    {
        ResponseCache cache(4, clock());
        cache.Store(bytes({0, 14, 5, 7}), bytes({0, 14, 5, 1}));
        cache.Store(bytes({0, 14, 6, 7}), bytes({0, 14, 6, 2}));

        // A shorter looked-up request matches the start of a longer stored one; of two
        // such entries the newer is found.
        QCOMPARE(served(cache, bytes({0, 14, 5})), bytes({0, 14, 5, 1}));
        // Index 7 starts neither stored request, so nothing matches.
        QVERIFY(served(cache, bytes({0, 14, 7})).isNull());
        // An empty request never matches, though it is a prefix of every stored one.
        QVERIFY(served(cache, QByteArray()).isNull());
    }

    // A looked-up request matches a stored one when it equals the stored request's
    // first bytes; a longer one never matches, whatever lies in the slot beyond.
    void storedLengthBoundsTheMatch_data()
    {
        QTest::addColumn<QList<QByteArray>>("stored"); // in this order
        QTest::addColumn<QByteArray>("lookedUp");
        QTest::addColumn<QByteArray>("served");

        const QByteArray three = bytes({0, 22, 0});
        const QByteArray threeReply = bytes({0, 22, 0, 0x33});
        QTest::newRow("equal") << QList<QByteArray>{three} << three << threeReply;
        QTest::newRow("shorter matches the stored start")
            << QList<QByteArray>{bytes({0, 22, 0, 7})} << three << bytes({0, 22, 0, 7, 0x33});
        // Without operation, object and index a request asks for nothing that was stored.
        QTest::newRow("two bytes") << QList<QByteArray>{three} << bytes({0, 22}) << QByteArray();
        QTest::newRow("one byte") << QList<QByteArray>{three} << bytes({0}) << QByteArray();
        QTest::newRow("two bytes stored, two asked")
            << QList<QByteArray>{bytes({0, 22})} << bytes({0, 22}) << QByteArray();
        QTest::newRow("longer by a zero byte")
            << QList<QByteArray>{three} << bytes({0, 22, 0, 0}) << QByteArray();
        QTest::newRow("longer by a non-zero byte")
            << QList<QByteArray>{three} << bytes({0, 22, 0, 7}) << QByteArray();
        // The shorter request took the longer one's slot in place; the longer request's
        // tail must not count as part of it, nor zeros written over that tail.
        QTest::newRow("longer, over the tail of an older request")
            << QList<QByteArray>{bytes({0, 22, 0, 7}), three} << bytes({0, 22, 0, 7})
            << QByteArray();
        QTest::newRow("longer by zeros, over the tail of an older request")
            << QList<QByteArray>{bytes({0, 22, 0, 7}), three} << bytes({0, 22, 0, 0})
            << QByteArray();
        // Three bytes plus 253 zeros is 256, the longest storable request, yet it does not match
        // the three-byte entry.
        QTest::newRow("longest possible against a short one")
            << QList<QByteArray>{three} << three + QByteArray(253, '\0') << QByteArray();
    }
    void storedLengthBoundsTheMatch()
    {
        QFETCH(QList<QByteArray>, stored);
        QFETCH(QByteArray, lookedUp);
        QFETCH(QByteArray, served);

        ResponseCache cache(4, clock());
        for (const QByteArray& request : stored)
            cache.Store(request, request + bytes({0x33}));
        QCOMPARE(TestResponseCache::served(cache, lookedUp), served);
        // A match must agree whether or not freshness is checked, since nothing here has aged.
        QCOMPARE(cache.Lookup(lookedUp, false).has_value(), !served.isNull());
    }

    void shorterRequestLeavesNoTailBehind()
    {
        // The shorter request finds the longer one's slot and updates it in place; the
        // longer request must then no longer match bytes that only it had sent.
        ResponseCache cache(2, clock());
        const QByteArray longer = bytes({0, 14, 5, 7, 9});
        cache.Store(longer, bytes({0, 14, 5, 0xAA}));
        cache.Store(read(14, 5), bytes({0, 14, 5, 0xBB}));
        QCOMPARE(cache.Count(), 1);
        QVERIFY(served(cache, longer).isNull());
        QCOMPARE(served(cache, read(14, 5)), bytes({0, 14, 5, 0xBB}));
    }

    void ringWraps()
    {
        constexpr int slotCount = 3;
        ResponseCache cache(slotCount, clock());
        for (int i = 0; i < slotCount; ++i)
            cache.Store(read(14, i), bytes({0, 14, i, i}));
        QCOMPARE(cache.Count(), slotCount);
        QCOMPARE(cache.Head(), 0);
        for (int i = 0; i < slotCount; ++i)
            QCOMPARE(served(cache, read(14, i)), bytes({0, 14, i, i}));

        // The fourth store takes slot 0, the oldest entry, and Head moves on to 1.
        cache.Store(read(14, slotCount), bytes({0, 14, slotCount, slotCount}));
        QCOMPARE(cache.Count(), slotCount);
        QCOMPARE(cache.Head(), 1);
        QCOMPARE(*cache.Lookup(read(14, slotCount), true), 0);
        QVERIFY(served(cache, read(14, 0)).isNull());
        for (int i = 1; i <= slotCount; ++i)
            QCOMPARE(served(cache, read(14, i)), bytes({0, 14, i, i}));
    }

    void switchedOff_data()
    {
        QTest::addColumn<int>("maxCache");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
    }
    void switchedOff()
    {
        QFETCH(int, maxCache);
        ResponseCache cache(maxCache, clock());
        // A zero or negative size leaves MaxCache at 0, and the cache then holds nothing.
        QCOMPARE(cache.MaxCache(), 0);
        cache.Store(read(14), bytes({0, 14, 0, 1}));
        QCOMPARE(cache.Count(), 0);
        QVERIFY(!cache.Lookup(read(14), false).has_value());
    }

    void defaultClockServesFreshReplies()
    {
        // Without a clock argument the cache uses its own clock; an entry read straight after
        // storing is still fresh.
        ResponseCache cache(2);
        cache.Store(read(0), bytes({0, 0, 0, 1}));
        QCOMPARE(served(cache, read(0)), bytes({0, 0, 0, 1}));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestResponseCache)
#include "tst_responsecache.moc"
