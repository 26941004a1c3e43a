#include "ui/tfinfo.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int PanelHeight = 34;
// Small enough for a short line, large enough for the caption and the button.
constexpr QSize MinimumSize(320, 120);
// Room the window manager's frame takes around the window, kept free on the screen.
constexpr int FrameAllowance = 48;

const QScreen* screenOf(const QWidget* owner)
{
    if (owner && owner->screen())
        return owner->screen();
    return QGuiApplication::primaryScreen();
}
} // namespace

TFInfo::TFInfo(QWidget* owner, const QString& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FInfo"));
    setWindowTitle(QStringLiteral("Info"));
    setAttribute(Qt::WA_QuitOnClose, false);

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setPlainText(text);

    Panel1 = new QWidget;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(PanelHeight);
    BitBtn1 = new QPushButton(QStringLiteral("Zrušit"), Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFixedSize(60, 23);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addStretch(1);
    panelLayout->addWidget(BitBtn1);
    panelLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel1);

    resize(sizeForText(text));
}

// The text's own size in the box's font, wrapped at the widest box the screen allows,
// plus the box's frame and margins, the vertical scroll bar's room and the button panel.
QSize TFInfo::sizeForText(const QString& text) const
{
    const QRect screen = screenOf(parentWidget())->availableGeometry();
    const QSize largest(std::max(MinimumSize.width(), screen.width() - FrameAllowance),
                        std::max(MinimumSize.height(), screen.height() - FrameAllowance));

    const int margin = int(Memo1->document()->documentMargin());
    const int chrome = 2 * Memo1->frameWidth() + 2 * margin +
                       Memo1->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    const QFontMetrics metrics(Memo1->font());
    const QRect textBox =
        metrics.boundingRect(QRect(0, 0, largest.width() - chrome, 1 << 24),
                             Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs, text);
    const QSize wanted(textBox.width() + chrome, textBox.height() + 2 * Memo1->frameWidth() +
                                                     2 * margin + metrics.lineSpacing() +
                                                     PanelHeight);
    return wanted.expandedTo(MinimumSize).boundedTo(largest);
}

void TFInfo::showEvent(QShowEvent* event)
{
    // Once, before the window is mapped: centred over the owner's window and kept on the
    // owner's screen, or centred on the screen without an owner.
    if (!m_placed) {
        m_placed = true;
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect screen = screenOf(owner)->availableGeometry();
        const QPoint centre =
            owner && owner->isVisible() ? owner->frameGeometry().center() : screen.center();
        QPoint topLeft = centre - rect().center();
        topLeft.setX(std::clamp(topLeft.x(), screen.left(),
                                std::max(screen.left(), screen.right() - width())));
        topLeft.setY(std::clamp(topLeft.y(), screen.top(),
                                std::max(screen.top(), screen.bottom() - height())));
        move(topLeft);
    }
    QDialog::showEvent(event);
}
