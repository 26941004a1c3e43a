/*
 * Builds a searchable index from help page HTML. addPage adds one entry for a page's title and one
 * for each anchored h2 or h3 heading, each with its folded plain text. sort orders the entries by
 * keyword in Czech collation. match folds a term and looks for it in the entry's heading first,
 * then in its text.
 */
#include "ui/helpindex.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <algorithm>

namespace {
QString plainText(const QString& html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}
} // namespace

QString HelpIndex::fold(const QString& text)
{
    // Decomposition splits each letter from its accent, which the loop drops as a non-spacing
    // mark: "Paměť" becomes "pamet".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    bool space = false;
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isSpace()) {
            space = true;
            continue;
        }
        // A run of white space becomes one space, written only before the next character, so
        // leading and trailing space never appear.
        if (space && !folded.isEmpty())
            folded += u' ';
        space = false;
        folded += c.toLower();
    }
    return folded;
}

void HelpIndex::addPage(const QString& page, const QString& html)
{
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    static const QRegularExpression body(QStringLiteral("<body>(.*)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // The page's own heading (h1) repeats its title: the title stands for the page.
    static const QRegularExpression heading(
        QStringLiteral("<h([23])><a name=\"([^\"]+)\"></a>([^<]+)</h\\1>"));

    const auto b = body.match(html);
    // Without a body element, the whole HTML is searched.
    const QString content = b.hasMatch() ? b.captured(1) : html;
    if (const auto t = title.match(html); t.hasMatch())
        m_entries.append({plainText(t.captured(1)).trimmed(), page, fold(plainText(content))});

    // A section runs from its heading to the next heading of any level.
    struct Section
    {
        qsizetype start;
        QString keyword;
        QString target;
    };
    QList<Section> sections;
    for (auto it = heading.globalMatch(content); it.hasNext();) {
        const auto m = it.next();
        sections.append({m.capturedStart(), plainText(m.captured(3)).trimmed(),
                         page + QLatin1Char('#') + m.captured(2)});
    }
    for (qsizetype i = 0; i < sections.size(); ++i) {
        // Each section ends where the next heading starts; the last one ends at the end of the
        // body.
        const qsizetype end = i + 1 < sections.size() ? sections.at(i + 1).start : content.size();
        const QString html = content.mid(sections.at(i).start, end - sections.at(i).start);
        m_entries.append({sections.at(i).keyword, sections.at(i).target, fold(plainText(html))});
    }
}

void HelpIndex::sort()
{
    QCollator collator(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps entries with equal keywords in the order they were added.
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
        return collator.compare(a.keyword, b.keyword) < 0;
    });
}

HelpIndex::Match HelpIndex::match(const Entry& entry, const QString& term)
{
    const QString folded = fold(term);
    if (fold(entry.keyword).contains(folded))
        return Match::Keyword;
    if (entry.text.contains(folded))
        return Match::Text;
    return Match::None;
}
