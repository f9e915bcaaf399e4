/*
 * Shows one row of lifetime figures per pixel, with a colour swatch beside the pixel number. Each
 * call of setLines brings the whole table to the given lines: it picks the current column's
 * quantity, refreshes headings and cells, then fits the column widths. Cells, headings and
 * swatches are reused between calls, and the remembered titles and colours tell what has to be
 * redone.
 */
#include "views/CampaignLifetimeTable.h"

#include "views/ResultsTableView.h"

#include <QHeaderView>
#include <QPixmap>

#include <algorithm>

namespace {
constexpr int kSwatchSize = 12;
constexpr int kRowPadding = 6;
const ResultsTableView::Unit kPlain;
const ResultsTableView::Unit kHours{QStringLiteral("h"), 1.0};
const ResultsTableView::Unit kCurrentDensity{QStringLiteral("mA/cm\u00b2"), 1.0};

// The unit on a line of its own keeps the columns narrow.
QString title(const QString &name, const ResultsTableView::Unit &unit)
{
    // T95 in hours becomes "T95" above "(h)"; a unit without a symbol leaves the name alone.
    return unit.symbol.isEmpty() ? name : QStringLiteral("%1\n(%2)").arg(name, unit.symbol);
}
}  // namespace

CampaignLifetimeTable::CampaignLifetimeTable(QWidget *parent) : QTableWidget(0, kColumns, parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Selectable, so that Ctrl+C can take rows into a spreadsheet.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    verticalHeader()->setVisible(false);
    // Twelve pixels in view without scrolling.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height follows the font: a 16 pixel font height gives rows of 22.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);
    // Sized to the contents once per update, not once per cell; never
    // narrower than the heading, also while the table is empty.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    // Gives the empty table its headings and column widths before the first data arrive.
    setLines({});
}

void CampaignLifetimeTable::setLines(const QVector<Line> &lines)
{
    // Jsc when every pixel that has a current has it (the area is known), else Isc.
    bool all_jsc = !lines.isEmpty();
    // One pixel with Isc but no Jsc switches the whole column to Isc; a pixel with neither has no
    // say. An empty table shows Isc.
    for (const Line &line : lines)
        all_jsc &= line.jsc.has_value() || !line.isc.has_value();
    // The same flag chooses heading, unit and values, so the column never mixes the two
    // quantities.
    const ResultsTableView::Unit current_unit = all_jsc ? kCurrentDensity : ResultsTableView::kCurrentUnit;
    const QStringList titles{QStringLiteral("Pixel"),
                             title(QStringLiteral("First Pmax"), ResultsTableView::kPowerUnit),
                             title(QStringLiteral("Latest Pmax"), ResultsTableView::kPowerUnit),
                             QStringLiteral("Ratio"),
                             title(QStringLiteral("T95"), kHours),
                             title(QStringLiteral("T80"), kHours),
                             title(QStringLiteral("Voc"), ResultsTableView::kVoltageUnit),
                             title(all_jsc ? QStringLiteral("Jsc") : QStringLiteral("Isc"), current_unit),
                             QStringLiteral("FF"),
                             title(QStringLiteral("Ts95"), kHours),
                             title(QStringLiteral("Ts80"), kHours),
                             QStringLiteral("Retained\nat 1000 h"),
                             title(QStringLiteral("At MPP"), kHours),
                             title(QStringLiteral("Open"), kHours)};
    // Headings are set again only when they differ, as when the current column changes quantity.
    if (titles != m_titles) {
        setHorizontalHeaderLabels(titles);
        m_titles = titles;
    }
    // Painting is held back until the matching call at the end, so half-filled rows and interim
    // widths are not shown.
    setUpdatesEnabled(false);
    // Shrinking deletes the cells of the dropped rows; new rows start without items, which setCell
    // then creates.
    setRowCount(lines.size());
    if (m_colours.size() != lines.size())
        m_colours = QVector<QColor>(lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        const Line &line = lines.at(row);
        // Must come before the swatch code, which uses the pixel cell without a null check.
        setCell(row, kPixel, QString::number(line.pixel));
        // The icon test serves new rows with an invalid colour: it equals the remembered default,
        // yet the row still needs its transparent swatch to line up with the others.
        if (m_colours.at(row) != line.colour || item(row, kPixel)->icon().isNull()) {
            QPixmap swatch(kSwatchSize, kSwatchSize);
            swatch.fill(line.colour.isValid() ? line.colour : QColor(Qt::transparent));
            item(row, kPixel)->setIcon(QIcon(swatch));
            m_colours[row] = line.colour;
        }
        setFigure(row, kFirstPmax, line.first_pmax, ResultsTableView::kPowerUnit);
        setFigure(row, kLatestPmax, line.latest_pmax, ResultsTableView::kPowerUnit);
        setFigure(row, kRatio, line.ratio, kPlain);
        setFigure(row, kT95, line.t95, kHours);
        setFigure(row, kT80, line.t80, kHours);
        setFigure(row, kVoc, line.voc, ResultsTableView::kVoltageUnit);
        setFigure(row, kCurrent, all_jsc ? line.jsc : line.isc, current_unit);
        setFigure(row, kFillFactor, line.fill_factor, kPlain);
        setFigure(row, kTs95, line.ts95, kHours);
        setFigure(row, kTs80, line.ts80, kHours);
        setFigure(row, kRetained, line.retained, kPlain);
        setFigure(row, kHoursAtMpp, line.hours_at_mpp, kHours);
        setFigure(row, kHoursOpen, line.hours_open, kHours);
    }
    // This also replaces widths the user has dragged, so those last only until the next update.
    resizeColumnsToContents();
    // An empty column is as wide as its heading's longest line.
    const QFontMetrics metrics = horizontalHeader()->fontMetrics();
    for (int column = 0; column < columnCount(); ++column) {
        int widest = 0;
        // Heading lines are measured separately, because a two-line heading needs the width of its
        // longer line, not of both together.
        for (const QString &part : titles.value(column).split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(part));
        const int wanted = widest + 2 * metrics.averageCharWidth() + kSwatchSize;
        // Only widens: a column whose contents need more than the heading keeps its width.
        if (columnWidth(column) < wanted)
            setColumnWidth(column, wanted);
    }
    setUpdatesEnabled(true);
}

void CampaignLifetimeTable::setFigure(int row, int column, const std::optional<double> &value,
                                      const ResultsTableView::Unit &unit)
{
    // The shared formatter works on an existing item, so a missing cell is created empty first.
    if (!item(row, column))
        setCell(row, column, QString());
    ResultsTableView::setFigure(item(row, column), value, unit);
}

// Creates the cell on first use and afterwards only updates its text. The row must already exist,
// so setRowCount comes first.
void CampaignLifetimeTable::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem;
        cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the item.
        setItem(row, column, cell);
    }
    // Unchanged text is left alone, which spares a change notification for the cell.
    if (cell->text() != text)
        cell->setText(text);
}
