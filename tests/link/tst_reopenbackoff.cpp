#include "link/reopenbackoff.h"

#include <QTest>
#include <climits>

// The waits between tries to open a port that is away.
class TestReopenBackoff : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void waits_data()
    {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<QList<int>>("waits");

        QTest::newRow("doubling up to ten times")
            << qint64(1000) << QList<int>{1000, 2000, 4000, 8000, 10000, 10000, 10000};
        QTest::newRow("cap between two doublings")
            << qint64(3000) << QList<int>{3000, 6000, 12000, 24000, 30000, 30000};
        QTest::newRow("off") << qint64(0) << QList<int>{0, 0};
        QTest::newRow("negative is off") << qint64(-5000) << QList<int>{0, 0};
        // A QTimer waits at most INT_MAX ms; a longer interval must not wrap around into
        // a short or negative wait.
        QTest::newRow("long interval held at the timer's limit")
            << qint64(300'000'000)
            << QList<int>{300'000'000, 600'000'000, 1'200'000'000, INT_MAX, INT_MAX};
        QTest::newRow("interval beyond the timer's limit")
            << qint64(2'147'483'647'000) << QList<int>{INT_MAX, INT_MAX};
    }
    void waits()
    {
        QFETCH(qint64, interval);
        QFETCH(QList<int>, waits);
        ReopenBackoff backoff(interval);
        QCOMPARE(backoff.enabled(), interval > 0);
        QList<int> got;
        for (qsizetype i = 0; i < waits.size(); ++i)
            got.append(backoff.nextDelay());
        QCOMPARE(got, waits);
    }

    // A port that came back: the next outage starts with the interval again.
    void resetStartsOver()
    {
        ReopenBackoff backoff(500);
        backoff.nextDelay();
        backoff.nextDelay();
        QCOMPARE(backoff.nextDelay(), 2000);
        backoff.reset();
        QCOMPARE(backoff.nextDelay(), 500);
        QCOMPARE(backoff.nextDelay(), 1000);
    }
};

QTEST_APPLESS_MAIN(TestReopenBackoff)
#include "tst_reopenbackoff.moc"
