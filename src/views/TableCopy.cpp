/*
 * Copying gathers the selected cells into ordered rows and columns, writes each row as one line
 * and puts the result on the clipboard. selectionText() builds the text without changing the view,
 * and the action from enableCopy() calls it on each trigger, so it uses the selection of that
 * moment. Hidden columns are left out throughout.
 */
#include "views/TableCopy.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QSet>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

QString cellText(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The pair goes before the single characters, so that a Windows line break becomes one blank
    // and not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

bool columnHidden(const QAbstractItemView *view, int column)
{
    // Only a QTableView is asked; for other kinds of view no column counts as hidden.
    const auto *table = qobject_cast<const QTableView *>(view);
    return table && table->isColumnHidden(column);
}

}  // namespace

QString TableCopy::selectionText(const QAbstractItemView *view)
{
    const QItemSelectionModel *selection = view->selectionModel();
    const QAbstractItemModel *model = view->model();
    if (!selection || !model)
        return QString();
    // selectedIndexes() promises no order, so the map and sets do the sorting.
    std::map<int, std::set<int>> rows;  // row -> selected columns
    std::set<int> columns;
    for (const QModelIndex &index : selection->selectedIndexes()) {
        if (columnHidden(view, index.column()))
            continue;
        rows[index.row()].insert(index.column());
        columns.insert(index.column());
    }
    if (rows.empty())
        return QString();

    // Every selected row must cover all visible columns: with five columns and one hidden, four
    // cells each. One partly selected row leaves the header out.
    int shown_columns = 0;
    for (int column = 0; column < model->columnCount(); ++column)
        shown_columns += columnHidden(view, column) ? 0 : 1;
    const bool whole_rows = std::all_of(rows.begin(), rows.end(), [shown_columns](const auto &row) {
        return int(row.second.size()) == shown_columns;
    });

    QString out;
    // Each line runs over all columns selected in any row, so the cells stay aligned. With column
    // 1 selected in one row and column 3 in the next, both lines have two cells, one of them
    // empty.
    const auto addLine = [&out, &columns](const std::function<QString(int)> &text) {
        QStringList cells;
        for (int column : columns)
            cells << cellText(text(column));
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    };
    if (whole_rows)
        addLine([model](int column) { return model->headerData(column, Qt::Horizontal).toString(); });
    for (const auto &row : rows) {
        addLine([&](int column) {
            if (!row.second.count(column))
                return QString();
            const QModelIndex index = model->index(row.first, column);
            const QVariant copied = index.data(kCopyRole);
            // Validity decides, not emptiness: an empty string under kCopyRole is copied as an
            // empty cell even if the view shows something there.
            return copied.isValid() ? copied.toString() : index.data().toString();
        });
    }
    return out;
}

QAction *TableCopy::enableCopy(QAbstractItemView *view)
{
    auto *action = new QAction(QStringLiteral("Copy"), view);
    action->setShortcut(QKeySequence::Copy);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(action, &QAction::triggered, view, [view] {
        const QString text = selectionText(view);
        // With nothing selected the clipboard keeps its earlier content.
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
    });
    // The shortcut works only once the action is added to a widget; being its parent is not
    // enough.
    view->addAction(action);
    return action;
}
