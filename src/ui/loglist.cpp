#include "ui/loglist.h"

#include "ui/loglinedelegate.h"

#include <QListWidget>

namespace LogList {

void prepare(QListWidget& list)
{
    list.setUniformItemSizes(true);
    list.setItemDelegate(new LogLineDelegate(&list));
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
    const int selected = selectedRow(list);
    const bool following = selected == list.count() - 1;
    // Lines of the batch that the limit would push out at once never enter the list.
    const qsizetype skipped = std::max<qsizetype>(0, lines.size() - MaxLines);
    const int incoming = int(lines.size() - skipped);
    const int excess = std::min(list.count(), list.count() + incoming - MaxLines);
    // The oldest lines go before the new ones come, and the selection is set once after
    // both: the view lays out its lines again at the first change of the selection after
    // a change of its lines, so this way it does so once per batch, not twice.
    if (excess > 0) {
        // Removing the current line would make the view select its neighbour.
        if (list.currentRow() < excess)
            list.setCurrentRow(-1);
        list.model()->removeRows(0, excess);
    }
    list.addItems(skipped ? lines.mid(skipped) : lines);
    if (following)
        selectRow(list, list.count() - 1);
    else if (excess > 0)
        // The selection stays on the same line while the oldest ones go; if one of them
        // was the selected one, nothing stays selected.
        selectRow(list, selected < excess ? -1 : selected - excess);
}

} // namespace LogList
