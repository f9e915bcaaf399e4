/*
 * Serves a list of runs to a Qt view page by page. reset() installs the first page and the
 * expected length; canFetchMore() compares the rows held with that length, and fetchMore() raises
 * m_fetching and emits the row count as the next page's offset. append() adds the page and lowers
 * the flag, so the view cannot trigger a second request meanwhile.
 */
#include "views/HistoryRunModel.h"

#include "views/TableCopy.h"

#include <QLocale>

HistoryRunModel::HistoryRunModel(QObject *parent) : QAbstractTableModel(parent) {}

QString HistoryRunModel::timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("unknown");
}

void HistoryRunModel::reset(const QVector<Row> &rows, qint64 total)
{
    beginResetModel();
    m_rows = rows;
    // Never below the rows held: 50 rows with a total of 0 give 50, and canFetchMore() then
    // declines.
    m_total = qMax<qint64>(total, rows.size());
    m_fetching = false;
    endResetModel();
}

void HistoryRunModel::append(const QVector<Row> &rows)
{
    // Lowered before the empty check, so an empty page also ends the request. Without an append()
    // or reset() the flag stays up and paging stops.
    m_fetching = false;
    if (rows.isEmpty()) {
        // The list shrank under us (runs deleted elsewhere): stop asking.
        m_total = m_rows.size();
        return;
    }
    // Announced before m_rows changes, with an inclusive last index: 20 rows added to 50 are 50 to
    // 69.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + rows.size() - 1);
    m_rows += rows;
    m_total = qMax<qint64>(m_total, m_rows.size());
    endInsertRows();
}

int HistoryRunModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int HistoryRunModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant HistoryRunModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == kPixels || index.column() == kBestEfficiency;
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    // The efficiency at full precision for a spreadsheet, nothing where it is missing.
    if (role == TableCopy::kCopyRole && index.column() == kBestEfficiency)
        return row.best_efficiency ? QString::number(*row.best_efficiency, 'g', QLocale::FloatingPointShortest)
                                   : QString();
    // Tested before the unsent tip, so an unsent campaign run shows its campaign on the label and
    // the unsent note on its other columns.
    if (role == Qt::ToolTipRole && index.column() == kLabel && !row.campaign.isEmpty())
        return QStringLiteral("A round of the stability campaign in %1").arg(row.campaign);
    if (role == Qt::ToolTipRole && row.unsent)
        return QStringLiteral("Kept on this computer until the lab database takes it");
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case kStarted:
        // Sixteen characters end after the minutes; "unknown" is shorter and stays whole.
        return timeText(row.started).left(16);  // to the minute: seconds tell no runs apart
    case kLabel:
        return row.label;
    case kPixels:
        return row.pixels;
    case kCompleted:
        return row.state;
    case kInstrument:
        return row.instrument;
    case kBestEfficiency:
        return row.best_efficiency ? QString::number(*row.best_efficiency, 'f', 2) : QStringLiteral("\u2014");
    default:
        return QVariant();
    }
}

QVariant HistoryRunModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Must follow the order of Column, since the section number is the index.
    static const QStringList titles{QStringLiteral("Started"),   QStringLiteral("Label"),
                                    QStringLiteral("Pixels"),    QStringLiteral("Completed"),
                                    QStringLiteral("Instrument"), QStringLiteral("Best\nEfficiency (%)")};
    return titles.value(section);
}

bool HistoryRunModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_fetching && m_rows.size() < m_total;
}

void HistoryRunModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Raised before the signal: a directly connected slot may call append() at once, and raising
    // it afterwards would leave it stuck.
    m_fetching = true;
    emit more_signal(m_rows.size());
}
