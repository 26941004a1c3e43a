// The pure pieces of the status endpoint: the address of [Set] StatusAddress, the round
// trip histogram's buckets, and the ring of the latest log lines.

#include "core/eventlog.h"
#include "core/latencyhistogram.h"
#include "status/recentlog.h"
#include "status/statusserver.h"

#include <QDateTime>
#include <QTest>

class TstStatusPieces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4") << "127.0.0.1:9412"
                              << "127.0.0.1" << 9412;
        QTest::newRow("free port") << "127.0.0.1:0"
                                   << "127.0.0.1" << 0;
        QTest::newRow("IPv6 in brackets") << "[::1]:9412"
                                          << "::1" << 9412;
        QTest::newRow("IPv6 without brackets") << "::1:9412"
                                               << "" << 0;
        QTest::newRow("no port") << "127.0.0.1"
                                 << "" << 0;
        QTest::newRow("empty port") << "127.0.0.1:"
                                    << "" << 0;
        QTest::newRow("port too big") << "127.0.0.1:65536"
                                      << "" << 0;
        QTest::newRow("signed port") << "127.0.0.1:+80"
                                     << "" << 0;
        // Names are not looked up: start-up never waits for a resolver.
        QTest::newRow("name") << "localhost:9412"
                              << "" << 0;
        QTest::newRow("no address") << ":9412"
                                    << "" << 0;
    }

    void address()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<StatusEndpoint> endpoint = parseStatusAddress(text);
        QCOMPARE(endpoint.has_value(), !host.isEmpty());
        if (endpoint) {
            QCOMPARE(endpoint->address, QHostAddress(host));
            QCOMPARE(int(endpoint->port), port);
        }
    }

    // A duration on a bound belongs to that bound's bucket (le: less or equal); one above
    // the last bound only to +Inf.
    void histogramBuckets()
    {
        LatencyHistogram h;
        const auto& b = LatencyHistogram::Bounds;
        h.observe(-5); // a clock that stepped back counts as 0
        h.observe(b[0]);
        h.observe(b[0] + 1);
        h.observe(b[b.size() - 1] + 1);
        QCOMPARE(h.bucket(0), quint64(2));
        QCOMPARE(h.bucket(1), quint64(1));
        QCOMPARE(h.bucket(b.size()), quint64(1));
        QCOMPARE(h.count(), quint64(4));
        QCOMPARE(h.sumNanoseconds(), b[0] + b[0] + 1 + b[b.size() - 1] + 1);
    }

    void recentLogKeepsTheLatestLinesOldestFirst()
    {
        EventLog log;
        RecentLog recent(
            log, [] { return QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)).toSecsSinceEpoch(); });
        QVERIFY(recent.lines().isEmpty());
        for (int i = 1; i <= RecentLog::Capacity + 3; ++i)
            log.WriteLog(QStringLiteral("-OK-"), QStringLiteral("řádek %1").arg(i));
        QStringList lines = recent.lines();
        QCOMPARE(lines.size(), RecentLog::Capacity);
        QCOMPARE(lines.first(), QStringLiteral("07:05:09  -OK- řádek 4"));
        QCOMPARE(lines.last(),
                 QStringLiteral("07:05:09  -OK- řádek %1").arg(RecentLog::Capacity + 3));

        // A text longer than a slot is cut and marked; one that fits is whole.
        const QString exact(RecentLog::TextCapacity, u'x');
        log.WriteLog(QStringLiteral("<602"), exact);
        log.WriteLog(QStringLiteral("<602"), exact + u'y');
        lines = recent.lines();
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("07:05:09  <602 ") + exact);
        QCOMPARE(lines.last(), QStringLiteral("07:05:09  <602 ") + exact + QChar(0x2026));
    }
};

QTEST_GUILESS_MAIN(TstStatusPieces)
#include "tst_statuspieces.moc"
