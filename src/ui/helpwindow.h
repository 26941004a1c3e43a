#pragma once

#include "ui/helpindex.h"

#include <QUrl>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QSplitter;
class QTextBrowser;

// The program's help: Czech pages compiled into the program, shown in one non-modal
// window with an index beside the page (one entry per page and per section), searched
// in the headings and in the pages' text. Esc closes it. The window is a child of the window that
// asked for it (the main window, or a settings dialog whose F1 was pressed), so that a
// modal dialog never blocks its own help; it never ends the program when it closes.
class HelpWindow : public QWidget
{
    Q_OBJECT
public:
    // The help commands of the menu "Nápověda".
    static void showContents(QWidget* parent);
    static void showKeywordSearch(QWidget* parent); // the index, with an empty keyword
    static void showHelpOnHelp(QWidget* parent);
    // The help contexts of the settings dialogs: 101 mail settings, 102 log settings,
    // 103 serial port, 104 local TRAPs. Any other context shows the contents.
    static void showContext(int context, QWidget* parent);

    // The page of a help context, with its anchor.
    static QUrl contextUrl(int context);
    // The help window on screen, if any.
    static HelpWindow* current();

    QUrl source() const;
    QLineEdit* keywordEdit() const { return m_keyword; }
    QListWidget* keywordList() const { return m_keywords; }
    QTextBrowser* browser() const { return m_browser; }

private:
    explicit HelpWindow(QWidget* parent);
    static HelpWindow* open(QWidget* parent);
    void showPage(const QUrl& url);
    void loadKeywords();
    void filterKeywords(const QString& text);
    void openKeyword();
    void fitIndex();

    QLineEdit* m_keyword = nullptr;
    QListWidget* m_keywords = nullptr;
    QTextBrowser* m_browser = nullptr;
    QSplitter* m_splitter = nullptr;
    QList<HelpIndex::Entry> m_entries; // in the order of the list's items
};
