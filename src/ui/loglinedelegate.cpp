#include "ui/loglinedelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStaticText>
#include <QStyle>

namespace {
// The states that change how the style draws a line (the focus frame is drawn apart).
constexpr int DrawnStates =
    QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected | QStyle::State_MouseOver;
} // namespace

void LogLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
    const bool plain =
        view && opt.features == QStyleOptionViewItem::HasDisplay &&
        opt.textElideMode == Qt::ElideNone &&
        opt.displayAlignment == (Qt::AlignLeft | Qt::AlignVCenter) &&
        opt.backgroundBrush.style() == Qt::NoBrush &&
        view->viewport()->palette().brush(view->viewport()->backgroundRole()).style() ==
            Qt::SolidPattern &&
        !opt.rect.isEmpty();
    if (!plain) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QStyle* style = view->style();
    painter->drawPixmap(opt.rect.topLeft(), drawn(opt, *view));

    // The focus frame goes over the line, as the style draws it after the text (some
    // styles fill it translucently).
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, view);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor = opt.palette.color(
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
            opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        painter->save();
        painter->setClipRect(opt.rect);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, view);
        painter->restore();
    }
}

QPixmap LogLineDelegate::drawn(const QStyleOptionViewItem& opt, const QAbstractItemView& view) const
{
    if (opt.font != m_font || opt.palette.cacheKey() != m_palette) {
        m_current.clear();
        m_previous.clear();
        m_font = opt.font;
        m_palette = opt.palette.cacheKey();
    }
    Key key{opt.text, int(opt.state & DrawnStates), opt.rect.size()};
    if (const auto found = m_current.constFind(key); found != m_current.cend())
        return *found;
    QPixmap picture;
    if (const auto old = m_previous.constFind(key); old != m_previous.cend()) {
        picture = *old;
    } else {
        const qreal ratio = opt.widget->devicePixelRatioF();
        picture = QPixmap(opt.rect.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        QPainter p(&picture);
        drawLine(&p, opt, view);
    }
    const qsizetype shown = view.viewport()->height() / opt.rect.height() + 2;
    if (m_current.size() >= std::max<qsizetype>(shown, 16))
        m_previous = std::exchange(m_current, {});
    m_current.insert(std::move(key), picture);
    return picture;
}

void LogLineDelegate::drawLine(QPainter* painter, const QStyleOptionViewItem& opt,
                               const QAbstractItemView& view) const
{
    const QWidget* viewport = view.viewport();
    const QStyle* style = view.style();
    QStyleOptionViewItem line = opt;
    line.rect = QRect(QPoint(0, 0), opt.rect.size());
    line.state &= ~QStyle::State_HasFocus;
    // The list's own background under the line, then the style's background and
    // selection of a line without text.
    painter->fillRect(line.rect, viewport->palette().brush(viewport->backgroundRole()));
    QStyleOptionViewItem background = line;
    background.text.clear();
    background.features = {};
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, opt.widget);

    // The text where and as the style puts it: after its focus frame margin, centred
    // vertically, in the text colour of the line's state; laid out once (the style lays
    // it out twice, once to elide it, even when nothing is elided).
    QPalette::ColorGroup group =
        opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    QStaticText text(opt.text);
    text.setTextFormat(Qt::PlainText);
    text.prepare(QTransform(), opt.font);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawStaticText(QPointF(margin, (line.rect.height() - text.size().height()) / 2), text);
}
