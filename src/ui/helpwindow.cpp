#include "ui/helpwindow.h"

#include "ui/uiresources.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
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
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(760, 520);

    auto* index = new QWidget;
    auto* indexLayout = new QVBoxLayout(index);
    indexLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("&Hledat klíčové slovo:"));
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
    splitter->setSizes({220, 540});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    connect(contents, &QPushButton::clicked, this,
            [this] { showPage(helpUrl(QStringLiteral("index.html"))); });
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    connect(m_keyword, &QLineEdit::textChanged, this, &HelpWindow::filterKeywords);
    connect(m_keyword, &QLineEdit::returnPressed, this, &HelpWindow::openKeyword);
    connect(m_keywords, &QListWidget::itemActivated, this, &HelpWindow::openKeyword);
    connect(show, &QPushButton::clicked, this, &HelpWindow::openKeyword);

    loadKeywords();
    showPage(helpUrl(QStringLiteral("index.html")));
}

HelpWindow* HelpWindow::current()
{
    return instance();
}

HelpWindow* HelpWindow::open(QWidget* parent)
{
    QWidget* owner = parent ? parent->window() : nullptr;
    QPointer<HelpWindow>& window = instance();
    if (!window) {
        window = new HelpWindow(owner);
        if (owner && owner->isVisible()) {
            // Centred on the asking window, kept on its screen.
            const QRect screen = owner->screen()->availableGeometry();
            QPoint topLeft = owner->frameGeometry().center() - window->rect().center();
            topLeft.setX(std::clamp(topLeft.x(), screen.left(),
                                    std::max(screen.left(), screen.right() - window->width())));
            topLeft.setY(std::clamp(topLeft.y(), screen.top(),
                                    std::max(screen.top(), screen.bottom() - window->height())));
            window->move(topLeft);
        }
    } else if (window->parentWidget() != owner) {
        // Follow the asking window: a modal dialog blocks every window but its own.
        const QByteArray geometry = window->saveGeometry();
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

// The index lists every page title and every heading that carries an anchor
// (<h2><a name="..."></a>Title</h2>), so a new page or section is found without a
// list to keep.
void HelpWindow::loadKeywords()
{
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    static const QRegularExpression heading(
        QStringLiteral("<h([1-3])><a name=\"([^\"]+)\"></a>([^<]+)</h\\1>"));
    struct Entry
    {
        QString keyword;
        QString target;
    };
    QList<Entry> entries;
    const QDir dir(QStringLiteral(":/help"));
    for (const QString& page : dir.entryList({QStringLiteral("*.html")}, QDir::Files)) {
        QFile file(dir.filePath(page));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString html = QString::fromUtf8(file.readAll());
        if (const auto m = title.match(html); m.hasMatch())
            entries.append({m.captured(1).trimmed(), page});
        for (auto it = heading.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            entries.append({m.captured(3).trimmed(), page + QLatin1Char('#') + m.captured(2)});
        }
    }
    QCollator collator(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return collator.compare(a.keyword, b.keyword) < 0;
    });
    for (const Entry& e : entries) {
        auto* item = new QListWidgetItem(e.keyword, m_keywords);
        item->setData(Qt::UserRole, e.target);
    }
}

void HelpWindow::filterKeywords(const QString& text)
{
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < m_keywords->count(); ++i) {
        QListWidgetItem* item = m_keywords->item(i);
        const bool match = item->text().contains(text.trimmed(), Qt::CaseInsensitive);
        item->setHidden(!match);
        if (match && !first)
            first = item;
    }
    m_keywords->setCurrentItem(first);
}

void HelpWindow::openKeyword()
{
    if (QListWidgetItem* item = m_keywords->currentItem(); item && !item->isHidden())
        showPage(helpUrl(item->data(Qt::UserRole).toString()));
}
