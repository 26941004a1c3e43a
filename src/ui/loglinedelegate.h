#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws the log list's lines exactly as the style draws a line of plain text (its
// background and selection, the text in the list's font and the style's colours, cut at
// the line's right edge, the focus frame on top), but keeps each drawn line as a picture
// and copies it when the line is drawn again. The style lays a line's text out twice and
// blends every glyph on each paint, a few hundred thousand instructions per line; a list
// that follows the log moves all its visible lines on every refresh, so all of them are
// drawn again each time, while the relay waits.
//
// Lines with anything but plain text on a plain background (an icon, a check box, word
// wrap, elision, alternating colours, a patterned background) are drawn by the style.
class LogLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    struct Key
    {
        QString text;
        int state; // the style states the picture depends on
        QSize size;
        bool operator==(const Key& other) const
        {
            return state == other.state && size == other.size && text == other.text;
        }
        friend size_t qHash(const Key& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.state, key.size.width(), key.size.height());
        }
    };

    // The view is the one paint() found behind the option's widget.
    QPixmap drawn(const QStyleOptionViewItem& opt, const QAbstractItemView& view) const;
    void drawLine(QPainter* painter, const QStyleOptionViewItem& opt,
                  const QAbstractItemView& view) const;

    // Two generations: a line drawn is found in the current one, or moved there from the
    // previous one; when the current one holds more lines than the list shows, it becomes
    // the previous one and what that held goes. So the pictures kept are at most about
    // two lists' worth of pixels, and every line on screen stays kept while it scrolls.
    mutable QHash<Key, QPixmap> m_current;
    mutable QHash<Key, QPixmap> m_previous;
    mutable QFont m_font; // the font and palette the kept pictures were drawn with
    mutable qint64 m_palette = 0;
};
