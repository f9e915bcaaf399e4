/*
 * Gives a table's columns their widths: first the larger of the heading's and the cells' size
 * hints, then a share of the spare viewport width for the growing columns. The constructor puts an
 * event filter on the viewport, so a resize there leads back into fit().
 */
#include "views/ColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

ColumnFit::ColumnFit(QTableWidget *table, const QVector<int> &growing)
    : QObject(table), m_table(table), m_growing(growing)
{
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The viewport's width changes also when the vertical scroll bar comes or goes.
    m_table->viewport()->installEventFilter(this);
}

void ColumnFit::fit()
{
    QHeaderView *header = m_table->horizontalHeader();
    const QAbstractItemView *view = m_table;  // the cells' hint is public there
    const int count = header->count();
    QVector<int> widths(count);
    int total = 0;
    for (int column = 0; column < count; ++column) {
        widths[column] = std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column));
        total += widths[column];
    }
    const int spare = m_table->viewport()->width() - total;
    int growing = 0;
    // Indexes past the last column are not counted, or their share of the width would go to
    // nobody.
    for (int column : m_growing)
        growing += column < count ? 1 : 0;
    if (spare > 0 && growing > 0) {
        int k = 0;
        for (int column : m_growing) {
            // The remainder goes out one pixel at a time from the first growing column on: 11
            // spare pixels over 3 columns give 4, 4 and 3.
            if (column < count)
                widths[column] += spare / growing + (k++ < spare % growing ? 1 : 0);
        }
    }
    for (int column = 0; column < count; ++column)
        header->resizeSection(column, widths[column]);
}

bool ColumnFit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fit();
    return QObject::eventFilter(watched, event);
}
