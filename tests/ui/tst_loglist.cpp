#include "ui/loglist.h"

#include <QListWidget>
#include <QTest>

namespace {
void fill(QListWidget& list, int from, int to)
{
    for (int i = from; i <= to; ++i)
        LogList::append(list, {QString::number(i)});
}
} // namespace

class TstLogList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyListFollows()
    {
        QListWidget list;
        LogList::append(list, {QStringLiteral("a")});
        LogList::append(list, {QStringLiteral("b")});
        QCOMPARE(LogList::selectedRow(list), 1);
    }

    void lineBeyondTheLimitDropsTheOldestAndKeepsFollowing()
    {
        QListWidget list;
        fill(list, 1, 301);
        QCOMPARE(list.count(), 300);
        QCOMPARE(list.item(0)->text(), QStringLiteral("2"));
        QCOMPARE(LogList::selectedRow(list), 299);
        QCOMPARE(list.item(299)->text(), QStringLiteral("301"));
    }

    void olderSelectionStaysOnItsLine()
    {
        QListWidget list;
        fill(list, 1, 300);
        list.setCurrentRow(10); // the user picks line "11"
        fill(list, 301, 305);
        QCOMPARE(list.count(), 300);
        QCOMPARE(list.selectedItems().size(), 1);
        QCOMPARE(list.selectedItems().first()->text(), QStringLiteral("11"));
        QCOMPARE(LogList::selectedRow(list), 5);
    }

    void droppedSelectionStopsFollowingUntilLastLineSelected()
    {
        QListWidget list;
        fill(list, 1, 300);
        list.setCurrentRow(1); // line "2"
        fill(list, 301, 302);  // "1" then "2" are dropped
        QCOMPARE(LogList::selectedRow(list), -1);
        fill(list, 303, 310);
        QCOMPARE(LogList::selectedRow(list), -1);

        list.setCurrentRow(list.count() - 1); // selecting the last line resumes following
        fill(list, 311, 312);
        QCOMPARE(LogList::selectedRow(list), 299);
        QCOMPARE(list.item(299)->text(), QStringLiteral("312"));
    }

    // A batch is taken as its lines one by one would be: the oldest go, the selection
    // stays on its line or follows the end, and a batch longer than the list keeps its
    // newest lines.
    void batchesKeepTheRulesOfSingleLines_data()
    {
        QTest::addColumn<int>("selected"); // row picked before the batch, -2: none
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("following") << 299 << 5 << 299 << "6";
        QTest::newRow("older line kept") << 10 << 5 << 5 << "6";
        QTest::newRow("selected line pushed out") << 3 << 5 << -1 << "6";
        QTest::newRow("no selection") << -2 << 5 << -1 << "6";
        QTest::newRow("batch longer than the list") << 299 << 450 << 299 << "451";
    }
    void batchesKeepTheRulesOfSingleLines()
    {
        QFETCH(int, selected);
        QFETCH(int, batch);
        QListWidget list;
        LogList::prepare(list);
        QStringList first;
        for (int i = 1; i <= 300; ++i)
            first << QString::number(i);
        LogList::append(list, first);
        if (selected == -2)
            list.clearSelection();
        else
            list.setCurrentRow(selected);
        const QString selectedText = selected >= 0 ? list.item(selected)->text() : QString();
        QStringList more;
        for (int i = 301; i <= 300 + batch; ++i)
            more << QString::number(i);
        LogList::append(list, more);
        QCOMPARE(list.count(), 300);
        QTEST(list.item(0)->text(), "firstLine");
        QCOMPARE(list.item(299)->text(), QString::number(300 + batch));
        QTEST(LogList::selectedRow(list), "selectedAfter");
        if (selected >= 0 && LogList::selectedRow(list) >= 0 && selected != 299)
            QCOMPARE(list.selectedItems().first()->text(), selectedText);
    }
};

QTEST_MAIN(TstLogList)
#include "tst_loglist.moc"
