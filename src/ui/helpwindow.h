#pragma once

#include <QUrl>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTextBrowser;

// The program's help: Czech pages compiled into the program, shown in one non-modal
// window with a keyword index beside the page. The window is a child of the window that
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

    QLineEdit* m_keyword = nullptr;
    QListWidget* m_keywords = nullptr;
    QTextBrowser* m_browser = nullptr;
};
