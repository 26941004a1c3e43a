#pragma once

#include <QList>
#include <QString>

// The help window's index, made from the help pages themselves: one entry per page (its
// <title>) and one per section heading that carries an anchor
// (<h2><a name="..."></a>Title</h2>), each with the plain text it covers, so that a
// search finds a word from a page's body as well as from its headings. Pure: the pages'
// HTML is handed in.
class HelpIndex
{
public:
    struct Entry
    {
        QString keyword; // the title or heading shown in the list
        QString target;  // "page.html" or "page.html#anchor"
        QString text;    // the page's or section's plain text, folded for searching
    };

    // How a search term meets an entry.
    enum class Match { None, Text, Keyword };

    // page: the file name; html: its contents.
    void addPage(const QString& page, const QString& html);
    // Sorts the entries by keyword, in Czech order.
    void sort();

    const QList<Entry>& entries() const { return m_entries; }
    // Keyword when the term is part of the entry's title or heading, Text when it is part
    // of the text the entry covers; letter case and diacritics do not count ("pamet"
    // finds "Paměť"). An empty term matches every entry by keyword.
    static Match match(const Entry& entry, const QString& term);

    // Lower case without diacritics, white space made single spaces.
    static QString fold(const QString& text);

private:
    QList<Entry> m_entries;
};
