#include "ui/logbatch.h"

#include <QSemaphore>
#include <QTest>
#include <thread>

class TstLogBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the first addition after a take asks for a refresh, a line or a status change
    // alike; the take hands over everything in order and empties the batch.
    void theFirstAdditionAsksForTheRefresh()
    {
        LogBatch batch(300);
        QVERIFY(batch.addStatusChange());
        QVERIFY(!batch.addLine(QStringLiteral("a")));
        QVERIFY(!batch.addStatusChange());
        QVERIFY(!batch.addLine(QStringLiteral("b")));
        LogBatch::Taken taken = batch.take();
        QCOMPARE(taken.lines, (QStringList{"a", "b"}));
        QVERIFY(taken.statusChanged);

        taken = batch.take();
        QVERIFY(taken.lines.isEmpty());
        QVERIFY(!taken.statusChanged);
        QVERIFY(batch.addLine(QStringLiteral("c")));
    }

    // A window that cannot keep up gets the newest lines only, and the batch stays small.
    void keepsTheNewestLinesOnly()
    {
        LogBatch batch(300);
        for (int i = 1; i <= 700; ++i)
            batch.addLine(QString::number(i));
        const QStringList lines = batch.take().lines;
        QCOMPARE(lines.size(), 300);
        QCOMPARE(lines.first(), QStringLiteral("401"));
        QCOMPARE(lines.last(), QStringLiteral("700"));
    }

    // The engine's thread adds while the window's takes, as often as it is asked to: every
    // line arrives once and in order, and none waits for a refresh nobody asked for.
    void noLineIsLeftWithoutARefresh()
    {
        constexpr int Lines = 200000;
        LogBatch batch(Lines);
        QSemaphore refreshes;
        std::thread engine([&] {
            for (int i = 0; i < Lines; ++i)
                if (batch.addLine(QString::number(i)))
                    refreshes.release();
        });
        int next = 0;
        bool inOrder = true;
        while (next < Lines && refreshes.tryAcquire(1, 10000)) {
            for (const QString& line : batch.take().lines)
                inOrder = inOrder && line.toInt() == next++;
        }
        engine.join();
        QVERIFY(inOrder);
        QCOMPARE(next, Lines);
    }
};

QTEST_GUILESS_MAIN(TstLogBatch)
#include "tst_logbatch.moc"
