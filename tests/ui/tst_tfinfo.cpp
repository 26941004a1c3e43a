#include "ui/tfinfo.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

// Where the information window opens and how large: over the main window, sized to the
// line it shows, never beyond the screen.
class TstTFInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizedToItsTextWithinTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wholeInView"); // no scrolling needed to read it
        const QString time = QStringLiteral("12:00:01 <COM     ");
        QTest::newRow("short line") << time + QStringLiteral("Žádný TRAP") << true;
        QTest::newRow("packet wider than the screen")
            << time + QStringLiteral("Zápis Zprávy [0]: ") +
                   QStringLiteral("0A 00 01 02 03 04 05 06 07 08 09 ").repeated(40)
            << true;
        QTest::newRow("more lines than the screen holds")
            << QStringLiteral("řádek\n").repeated(400) << false;
    }
    void sizedToItsTextWithinTheScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, wholeInView);
        QWidget owner;
        owner.setGeometry(200, 150, 400, 300);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        TFInfo info(&owner, text);
        info.show();
        QVERIFY(QTest::qWaitForWindowExposed(&info));
        const QRect screen = owner.screen()->availableGeometry();
        QVERIFY2(screen.contains(info.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(info.width()).arg(info.height())));
        // Nothing cut at the right: long lines wrap at the window's width.
        QCOMPARE(info.Memo1->horizontalScrollBar()->maximum(), 0);
        if (wholeInView) {
            QCOMPARE(info.Memo1->verticalScrollBar()->maximum(), 0);
            // Not the designed 473 x 459 for a line that needs less.
            if (text.size() < 40)
                QVERIFY(info.height() < 200);
        } else {
            QVERIFY(info.Memo1->verticalScrollBar()->maximum() > 0);
        }
    }

    // Centred over the owner wherever it stands; pushed inside the screen where the owner
    // is near its edge.
    void centredOverTheOwner_data()
    {
        QTest::addColumn<QRect>("ownerGeometry");
        QTest::addColumn<bool>("centred");
        QTest::newRow("owner in the middle") << QRect(150, 100, 500, 400) << true;
        QTest::newRow("owner at the top left") << QRect(0, 0, 200, 150) << false;
    }
    void centredOverTheOwner()
    {
        QFETCH(QRect, ownerGeometry);
        QFETCH(bool, centred);
        QWidget owner;
        owner.setGeometry(ownerGeometry);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        TFInfo info(&owner, QStringLiteral("12:00:01 <CCH     Čtení Global [0]"));
        info.show();
        QVERIFY(QTest::qWaitForWindowExposed(&info));
        const QPoint offset = info.frameGeometry().center() - owner.frameGeometry().center();
        if (centred)
            QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2, // rounding
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QVERIFY(owner.screen()->availableGeometry().contains(info.frameGeometry()));
    }
};

QTEST_MAIN(TstTFInfo)
#include "tst_tfinfo.moc"
