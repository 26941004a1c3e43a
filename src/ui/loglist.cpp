#include "ui/loglist.h"

#include <QListWidget>

namespace LogList {

void prepare(QListWidget& list)
{
    list.setUniformItemSizes(true);
}

int selectedRow(const QListWidget& list)
{
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.isEmpty() ? -1 : list.row(selected.first());
}

static void selectRow(QListWidget& list, int row)
{
    if (row < 0 || row >= list.count()) {
        list.clearSelection();
        list.setCurrentRow(-1);
        return;
    }
    list.setCurrentRow(row);
    list.scrollToItem(list.item(row));
}

void append(QListWidget& list, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    const bool following = selectedRow(list) == list.count() - 1;
    const int remembered = following ? -1 : selectedRow(list);
    // Lines of the batch that the limit would push out at once never enter the list.
    const qsizetype skipped = std::max<qsizetype>(0, lines.size() - MaxLines);
    list.addItems(skipped ? lines.mid(skipped) : lines);
    const int excess = list.count() - MaxLines;
    if (excess > 0) {
        list.clearSelection();
        list.model()->removeRows(0, excess);
    }
    if (following)
        selectRow(list, list.count() - 1);
    else if (excess > 0)
        // The selection stays on the same line while the oldest ones go; if one of them
        // was the selected one, nothing stays selected.
        selectRow(list, remembered < 0 ? -1 : remembered - excess);
}

} // namespace LogList
