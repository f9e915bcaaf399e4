// Fits a table's columns to its width: none narrower than its heading and
// its widest cell, the width left over shared out evenly among the columns
// that take it. A table too narrow for every column scrolls sideways rather
// than cutting a heading short. Refits whenever the table's room changes;
// call fit() after changing the cells.
#pragma once

#include <QObject>
#include <QVector>

class QTableWidget;

class ColumnFit : public QObject
{
    Q_OBJECT
public:
    // `growing`: the columns that take the width left over. Owned by `table`.
    ColumnFit(QTableWidget *table, const QVector<int> &growing);

    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTableWidget *m_table;
    QVector<int> m_growing;
};
