/*
 * Provides one shared help window and the static entry points that open it at the contents, at a
 * keyword search, at the help on help or at a numbered context. The constructor lays out an index
 * column beside a text browser, loads the index from the help pages in the resources, sizes the
 * column and shows the contents page. Typing in the search field filters the list through
 * HelpIndex::match. Enter, activating an item or the show button opens the current entry and, for
 * a search term, selects its first occurrence.
 */
#include "ui/helpwindow.h"

#include "ui/helpindex.h"
#include "ui/uiresources.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString HelpRoot = QStringLiteral("qrc:/help/");

QUrl helpUrl(const QString& page)
{
    return QUrl(HelpRoot + page);
}

// A function-local static gives every caller the same pointer. QPointer becomes null when
// WA_DeleteOnClose deletes the window, so the next open builds a new one.
QPointer<HelpWindow>& instance()
{
    static QPointer<HelpWindow> window;
    return window;
}
} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    ensureUiResources();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Sarvik Agent – nápověda"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the help never ends the application, even when it is the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Esc closes the help, as it closes the dialogs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* index = new QWidget;
    auto* indexLayout = new QVBoxLayout(index);
    indexLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("&Hledat v nadpisech a textu:"));
    m_keyword = new QLineEdit;
    m_keyword->setObjectName(QStringLiteral("Keyword"));
    label->setBuddy(m_keyword);
    m_keywords = new QListWidget;
    m_keywords->setObjectName(QStringLiteral("Keywords"));
    auto* show = new QPushButton(QStringLiteral("&Zobrazit"));
    indexLayout->addWidget(label);
    indexLayout->addWidget(m_keyword);
    indexLayout->addWidget(m_keywords, 1);
    indexLayout->addWidget(show);

    m_browser = new QTextBrowser;
    m_browser->setObjectName(QStringLiteral("Page"));
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(false);
    // Table cells of class "k" hold key names, tags and values that must not break inside
    // a word when the page is narrow (TCP/IP_Out, CestaKeKonfiguraciMail602).
    m_browser->document()->setDefaultStyleSheet(QStringLiteral(".k { white-space: nowrap; }"));

    auto* contents = new QPushButton(QStringLiteral("&Obsah"));
    auto* back = new QPushButton(QStringLiteral("&Zpět"));
    auto* forward = new QPushButton(QStringLiteral("&Vpřed"));
    back->setEnabled(false);
    forward->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch(1);

    auto* splitter = new QSplitter;
    splitter->addWidget(index);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 1);
    m_splitter = splitter;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    connect(contents, &QPushButton::clicked, this,
            [this] { showPage(helpUrl(QStringLiteral("index.html"))); });
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    // The browser's history signals keep Back and Forward enabled only when there is somewhere to
    // go.
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    connect(m_keyword, &QLineEdit::textChanged, this, &HelpWindow::filterKeywords);
    connect(m_keyword, &QLineEdit::returnPressed, this, &HelpWindow::openKeyword);
    connect(m_keywords, &QListWidget::itemActivated, this, &HelpWindow::openKeyword);
    connect(show, &QPushButton::clicked, this, &HelpWindow::openKeyword);

    // loadKeywords must run before fitIndex, which sizes the column from the loaded entries.
    loadKeywords();
    fitIndex();
    showPage(helpUrl(QStringLiteral("index.html")));
}

// The index column as wide as its longest entry, so that no entry is cut; the page gets
// the rest of a window that fits on the screen.
void HelpWindow::fitIndex()
{
    constexpr int PageWidth = 600;
    constexpr int Height = 560;
    // The column takes its widest entry plus both frame edges, a scroll bar and 8 pixels of
    // margin. With a 180-pixel entry, 1-pixel frames and a 16-pixel scroll bar, that is 206.
    const int index = m_keywords->sizeHintForColumn(0) + 2 * m_keywords->frameWidth() +
                      m_keywords->verticalScrollBar()->sizeHint().width() + 8;
    m_keywords->setMinimumWidth(index);
    const QRect screen = this->screen()->availableGeometry();
    // The window asks for the column plus 600 for the page and 40 more, but stays 40 narrower than
    // the screen. On a 700-pixel screen with a 206-pixel column, the width is 660 and the page
    // gets 454.
    const int width = std::min(index + PageWidth + 40, screen.width() - 40);
    resize(std::max(width, index + 200), std::min(Height, screen.height() - 60));
    m_splitter->setSizes({index, std::max(200, width - index)});
}

HelpWindow* HelpWindow::current()
{
    return instance();
}

HelpWindow* HelpWindow::open(QWidget* parent)
{
    // The help follows the asker's top-level window rather than the widget itself, so its parent
    // can be compared below.
    QWidget* owner = parent ? parent->window() : nullptr;
    QPointer<HelpWindow>& window = instance();
    if (!window) {
        window = new HelpWindow(owner);
        if (owner && owner->isVisible()) {
            // Centred on the asking window, kept on its screen.
            const QRect screen = owner->screen()->availableGeometry();
            QPoint topLeft = owner->frameGeometry().center() - window->rect().center();
            // std::max covers a window wider than the screen: the upper bound then equals the left
            // edge, keeping clamp's low not above its high, and the window is pinned there.
            topLeft.setX(std::clamp(topLeft.x(), screen.left(),
                                    std::max(screen.left(), screen.right() - window->width())));
            topLeft.setY(std::clamp(topLeft.y(), screen.top(),
                                    std::max(screen.top(), screen.bottom() - window->height())));
            window->move(topLeft);
        }
    } else if (window->parentWidget() != owner) {
        // Follow the asking window: a modal dialog blocks every window but its own.
        const QByteArray geometry = window->saveGeometry();
        // setParent hides the widget and may move it, so the geometry is saved before and restored
        // after; the show below makes it visible again.
        window->setParent(owner, Qt::Window);
        window->restoreGeometry(geometry);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void HelpWindow::showContents(QWidget* parent)
{
    open(parent)->showPage(helpUrl(QStringLiteral("index.html")));
}

void HelpWindow::showKeywordSearch(QWidget* parent)
{
    HelpWindow* window = open(parent);
    window->m_keyword->clear();
    window->filterKeywords(QString());
    window->m_keyword->setFocus();
}

void HelpWindow::showHelpOnHelp(QWidget* parent)
{
    open(parent)->showPage(helpUrl(QStringLiteral("napoveda.html")));
}

QUrl HelpWindow::contextUrl(int context)
{
    switch (context) {
    case 101:
        return helpUrl(QStringLiteral("mail602.html#kontext101"));
    case 102:
        return helpUrl(QStringLiteral("log.html#kontext102"));
    case 103:
        return helpUrl(QStringLiteral("port.html#kontext103"));
    case 104:
        return helpUrl(QStringLiteral("trapy.html#kontext104"));
    default:
        return helpUrl(QStringLiteral("index.html"));
    }
}

void HelpWindow::showContext(int context, QWidget* parent)
{
    open(parent)->showPage(contextUrl(context));
}

QUrl HelpWindow::source() const
{
    return m_browser->source();
}

void HelpWindow::showPage(const QUrl& url)
{
    m_browser->setSource(url);
}

// The index lists every page title and every section heading that carries an anchor, so
// a new page or section is found without a list to keep.
void HelpWindow::loadKeywords()
{
    HelpIndex index;
    const QDir dir(QStringLiteral(":/help"));
    // Every .html file in the help resources is indexed; a file that fails to open is skipped.
    for (const QString& page : dir.entryList({QStringLiteral("*.html")}, QDir::Files)) {
        QFile file(dir.filePath(page));
        if (file.open(QIODevice::ReadOnly))
            index.addPage(page, QString::fromUtf8(file.readAll()));
    }
    index.sort();
    // m_entries keeps the same order as the list items, so row i of the list and entry i
    // correspond in filterKeywords.
    m_entries = index.entries();
    for (const HelpIndex::Entry& e : m_entries) {
        auto* item = new QListWidgetItem(e.keyword, m_keywords);
        item->setData(Qt::UserRole, e.target);
    }
}

// Shows the entries whose heading or text holds the term; the first entry whose heading
// holds it is selected, else the first found in the text.
void HelpWindow::filterKeywords(const QString& text)
{
    const QString term = text.trimmed();
    QListWidgetItem* byKeyword = nullptr;
    QListWidgetItem* byText = nullptr;
    for (int i = 0; i < m_keywords->count(); ++i) {
        QListWidgetItem* item = m_keywords->item(i);
        const HelpIndex::Match match = HelpIndex::match(m_entries.at(i), term);
        // Items are hidden rather than removed, which keeps rows and entries aligned. An empty
        // term matches every entry by keyword, so clearing the field shows all items and selects
        // the first.
        item->setHidden(match == HelpIndex::Match::None);
        if (match == HelpIndex::Match::Keyword && !byKeyword)
            byKeyword = item;
        if (match == HelpIndex::Match::Text && !byText)
            byText = item;
    }
    // When nothing matches, both pointers stay null and no item is current, which openKeyword
    // treats as nothing to open.
    m_keywords->setCurrentItem(byKeyword ? byKeyword : byText);
}

void HelpWindow::openKeyword()
{
    QListWidgetItem* item = m_keywords->currentItem();
    if (!item || item->isHidden())
        return;
    showPage(helpUrl(item->data(Qt::UserRole).toString()));
    // A word found in the text is selected where it first stands after the heading.
    const QString term = m_keyword->text().trimmed();
    if (term.isEmpty())
        return;
    // find searches forward from the text cursor, so placing it at the top-left of the view starts
    // the search at the section shown rather than at the page's start.
    m_browser->setTextCursor(m_browser->cursorForPosition(QPoint(0, 0)));
    m_browser->find(term);
}
