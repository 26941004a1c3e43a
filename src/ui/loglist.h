#pragma once

#include <QStringList>

class QListWidget;

// The log list keeps at most MaxLines lines. A list whose last line is selected (or
// an empty list with no selection) follows the log; a list with an older line
// selected keeps that line selected and in place while new lines arrive.
//
// Lines come in batches (the window hands over what arrived since the screen was last
// refreshed): one insertion and at most one removal per batch, so that the list lays out
// and repaints once for the batch, not once per line.
namespace LogList {
constexpr int MaxLines = 300;

// Makes the list's items one size: it then never measures its lines to lay them out,
// which a list of 300 lines of text otherwise does on every insertion and removal; and
// draws the lines with their glyphs laid out once (LogLineDelegate).
void prepare(QListWidget& list);
void append(QListWidget& list, const QStringList& lines);
int selectedRow(const QListWidget& list); // -1 when no line is selected
} // namespace LogList
