#include "ui/helpindex.h"
#include "ui/helpwindow.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

namespace {
QStringList shownTargets(const QListWidget* list)
{
    QStringList targets;
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->isHidden())
            targets << list->item(i)->data(Qt::UserRole).toString();
    return targets;
}

// Opens the index as "Kontextová nápověda" does, with the focus in the search field.
HelpWindow* openIndex(QWidget* owner)
{
    HelpWindow::showKeywordSearch(owner);
    HelpWindow* help = HelpWindow::current();
    if (!help || !QTest::qWaitForWindowExposed(help))
        return nullptr;
    QApplication::setActiveWindow(help);
    return help;
}
} // namespace

class TstHelpWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        if (HelpWindow* help = HelpWindow::current())
            delete help;
    }

    // The index of a page: its title once (the page's own heading is not a second entry),
    // then each anchored section with the text up to the next heading, folded.
    void indexOfAPage()
    {
        HelpIndex index;
        index.addPage("p.html", "<html><head><title>Nastavení logu</title></head><body>\n"
                                "<h1><a name=\"top\"></a>Nastavení logu</h1><p>Úvod.</p>\n"
                                "<h2><a name=\"a\"></a>Přepínače</h2><p>Klíč Com_In.</p>\n"
                                "<h3><a name=\"b\"></a>Značky</h3><p>Tag &lt;CCH.</p>\n"
                                "</body></html>");
        const QList<HelpIndex::Entry>& e = index.entries();
        QCOMPARE(e.size(), 3);
        QCOMPARE(e.at(0).keyword, "Nastavení logu");
        QCOMPARE(e.at(0).target, "p.html");
        QCOMPARE(e.at(1).target, "p.html#a");
        QCOMPARE(e.at(2).target, "p.html#b");
        using M = HelpIndex::Match;
        QCOMPARE(HelpIndex::match(e.at(0), "com_in"), M::Text); // the page covers it all
        QCOMPARE(HelpIndex::match(e.at(1), "com_in"), M::Text);
        QCOMPARE(HelpIndex::match(e.at(2), "com_in"), M::None); // not in its section
        QCOMPARE(HelpIndex::match(e.at(2), "<cch"), M::Text);   // entities read as text
        QCOMPARE(HelpIndex::match(e.at(1), "prepinace"), M::Keyword);
        QCOMPARE(HelpIndex::match(e.at(0), "UVOD"), M::Text);
    }

    // The help pages themselves: every page once in the index, and no entry twice.
    void everyPageOnceInTheIndex()
    {
        QWidget owner;
        HelpWindow* help = openIndex(&owner);
        QVERIFY(help);
        QListWidget* list = help->keywordList();
        QSet<QString> pages;
        QSet<QString> seen;
        for (int i = 0; i < list->count(); ++i) {
            const QString target = list->item(i)->data(Qt::UserRole).toString();
            const QString page = target.section(u'#', 0, 0);
            const QString entry = page + u' ' + list->item(i)->text();
            QVERIFY2(!seen.contains(entry), qPrintable(entry));
            seen << entry;
            if (!target.contains(u'#')) {
                QVERIFY2(!pages.contains(page), qPrintable(page));
                pages << page;
            }
        }
        // Every page compiled into the program.
        QCOMPARE(pages.size(),
                 QDir(QStringLiteral(":/help")).entryList({QStringLiteral("*.html")}).size());
        QCOMPARE(pages.size(), 11);
        // Every section heading is there: one written in a form the index does not read
        // (no anchor, markup inside) would be missing without a word.
        int headings = 0;
        const QDir dir(QStringLiteral(":/help"));
        for (const QString& page : dir.entryList({QStringLiteral("*.html")}, QDir::Files)) {
            QFile file(dir.filePath(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray html = file.readAll();
            headings += int(html.count("<h2") + html.count("<h3"));
        }
        QCOMPARE(list->count() - int(pages.size()), headings);
        // Wide enough for its longest entry.
        QVERIFY(list->viewport()->width() >= list->sizeHintForColumn(0));
    }

    // A search finds words in the pages' text as well as in headings, without regard to
    // case or diacritics; Enter opens the entry selected, and a word found in the text is
    // selected on the page.
    void search_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("found"); // among the entries shown
        QTest::addColumn<QString>("opened");    // empty: nothing found, nothing opens
        QTest::addColumn<bool>("inText");
        QTest::newRow("a key only in tables and text")
            << "MaxCache" << QStringList{"agentini.html#set", "protokol.html#pamet"}
            << "agentini.html" << true;
        QTest::newRow("a heading wins over the text")
            << "obsazeno" << QStringList{"protokol.html#obsazeno", "protokol.html#cekani"}
            << "protokol.html#obsazeno" << false;
        QTest::newRow("without diacritics")
            << "pamet odpovedi" << QStringList{"protokol.html#pamet"} << "protokol.html#pamet"
            << false;
        QTest::newRow("a word of the body")
            << "AllowFrom" << QStringList{"protokol.html#pripojeni", "agentini.html#set"}
            << "protokol.html#pripojeni" << true;
        QTest::newRow("nothing") << "xyzzy" << QStringList{} << "" << false;
    }
    void search()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, found);
        QFETCH(QString, opened);
        QFETCH(bool, inText);
        QWidget owner;
        HelpWindow* help = openIndex(&owner);
        QVERIFY(help);
        const QUrl start = help->source();
        QTest::keyClicks(help->keywordEdit(), term);
        const QStringList shown = shownTargets(help->keywordList());
        for (const QString& target : found)
            QVERIFY2(shown.contains(target), qPrintable(target));
        if (found.isEmpty())
            QVERIFY(shown.isEmpty());

        QTest::keyClick(help->keywordEdit(), Qt::Key_Return);
        if (opened.isEmpty()) {
            QCOMPARE(help->source(), start);
            return;
        }
        const QString source =
            help->source().fileName() +
            (help->source().hasFragment() ? u'#' + help->source().fragment() : QString());
        QVERIFY2(source.startsWith(opened), qPrintable(source));
        if (inText)
            QCOMPARE(help->browser()->textCursor().selectedText().toLower(), term.toLower());
    }

    // Esc closes the help from the search field and from the page.
    void escapeCloses_data()
    {
        QTest::addColumn<bool>("fromPage");
        QTest::newRow("search field") << false;
        QTest::newRow("page") << true;
    }
    void escapeCloses()
    {
        QFETCH(bool, fromPage);
        QWidget owner;
        QPointer<HelpWindow> help = openIndex(&owner);
        QVERIFY(help);
        QWidget* target = fromPage ? static_cast<QWidget*>(help->browser()) : help->keywordEdit();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(!help);
    }

    // Key names in the tables do not break inside the word, however narrow the page.
    void tableKeysDoNotBreak_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("Agent.ini")
            << "agentini.html"
            << QStringList{"CestaKeKonfiguraciMail602", "CestaKPracovnimuAdresari", "TCP/IP_Out",
                           "COM2:9600,N,8,1", "ReopenInterval"};
        QTest::newRow("log") << "log.html" << QStringList{"TCP/IP_In", "Com_LocOut"};
    }
    void tableKeysDoNotBreak()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, cells);
        QWidget owner;
        HelpWindow* help = openIndex(&owner);
        QVERIFY(help);
        help->browser()->setSource(QUrl(QStringLiteral("qrc:/help/") + page));
        QTextDocument* doc = help->browser()->document();
        doc->setTextWidth(240);
        (void)doc->documentLayout()->documentSize();
        for (const QString& cell : cells) {
            bool seen = false;
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                if (b.text() != cell)
                    continue;
                seen = true;
                QVERIFY2(b.layout()->lineCount() == 1, qPrintable(cell));
            }
            QVERIFY2(seen, qPrintable(cell));
        }
    }
};

QTEST_MAIN(TstHelpWindow)
#include "tst_helpwindow.moc"
