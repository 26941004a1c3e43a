#include "ui/loglist.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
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

    // The list draws its lines from pictures it keeps; what reaches the screen must be
    // what the style itself draws, pixel for pixel: the selection's colours, the focus
    // frame, the text's place and its cut at the right edge, the diacritics. Each row
    // first draws the list in another state, so that a picture kept for the wrong state
    // or the wrong size would show.
    void linesLookAsTheStyleDrawsThem_data()
    {
        QTest::addColumn<int>("selected"); // -1: none
        QTest::addColumn<bool>("focus");
        QTest::addColumn<int>("width");
        QTest::newRow("newest line selected, focused") << 19 << true << 420;
        QTest::newRow("older line selected, focused") << 4 << true << 420;
        QTest::newRow("selected without focus") << 7 << false << 420;
        QTest::newRow("nothing selected") << -1 << true << 420;
        QTest::newRow("narrower list") << 19 << true << 250;
        QTest::newRow("wider list") << 2 << false << 700;
    }
    void linesLookAsTheStyleDrawsThem()
    {
        QFETCH(int, selected);
        QFETCH(bool, focus);
        QFETCH(int, width);
        QWidget window;
        QListWidget list(&window);
        QFont fixed(QStringLiteral("Courier New"));
        fixed.setStyleHint(QFont::TypeWriter);
        list.setFont(fixed);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setTextElideMode(Qt::ElideNone);
        auto* other = new QLineEdit(&window); // takes the focus away from the list
        other->move(0, 260);
        LogList::prepare(list);
        list.resize(420, 250);
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << QStringLiteral("12:0%1:5%2  <IP:127.0.0.1:14 Čtení Oprávnění B[%3] "
                                    "Ústředna není dostupná, řádek delší než seznam")
                         .arg(i % 10)
                         .arg(i % 7)
                         .arg(i);
        LogList::append(list, lines);
        window.resize(760, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list.setFocus();
        list.grab(); // pictures of the lines as they are now

        list.resize(width, 250);
        if (selected < 0) {
            list.clearSelection();
            list.setCurrentRow(-1);
        } else {
            list.setCurrentRow(selected);
        }
        if (focus)
            list.setFocus();
        else
            other->setFocus();
        QCOMPARE(list.hasFocus(), focus);
        const QImage drawn = list.grab().toImage();
        QAbstractItemDelegate* kept = list.itemDelegate();
        QStyledItemDelegate styles;
        list.setItemDelegate(&styles);
        const QImage byStyle = list.grab().toImage();
        list.setItemDelegate(kept);
        QCOMPARE(drawn, byStyle);
    }
};

QTEST_MAIN(TstLogList)
#include "tst_loglist.moc"
