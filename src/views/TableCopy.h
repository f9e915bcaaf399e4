// Ctrl+C on a table: the selected cells as tab-separated text, which a
// spreadsheet pastes into cells. With whole rows selected the header row
// comes first, so that pasted figures keep their units. A cell may carry
// what is copied apart from what is shown (kCopyRole): a figure at full
// precision, or nothing where it is missing. Used by the results table, the
// History window and the campaign's lifetime table.
#pragma once

#include <QString>
#include <Qt>

class QAbstractItemView;
class QAction;

namespace TableCopy {

// A cell's text for the clipboard when it differs from what is shown.
constexpr int kCopyRole = Qt::UserRole + 100;

// The selection's rows in order, each its selected columns in order and
// separated by tabs, one line per row; a cell not selected inside the
// selection's columns is empty. Tabs and line breaks in a cell become blanks.
QString selectionText(const QAbstractItemView *view);

// The platform's copy keys on the view (while it has the focus) put the
// selection on the clipboard. The action belongs to the view.
QAction *enableCopy(QAbstractItemView *view);

}  // namespace TableCopy
