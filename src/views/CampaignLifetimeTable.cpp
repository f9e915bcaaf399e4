#include "views/CampaignLifetimeTable.h"

#include "views/ResultsTableView.h"

#include <QHeaderView>
#include <QPixmap>

namespace {
constexpr int kSignificantDigits = 4;
constexpr int kSwatchSize = 12;
constexpr int kRowPadding = 6;

QString plain(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', kSignificantDigits) : ResultsTableView::kMissing;
}

// A column of values in the unit, with the prefix its largest value takes;
// the unit on a line of its own keeps the columns narrow.
QString prefixedTitle(const QString &title, const QString &unit, const QVector<double> &values,
                      PrefixedAxisTicker::Prefix *prefix)
{
    *prefix = ResultsTableView::prefixFor(values);
    return QStringLiteral("%1\n(%2%3)").arg(title, prefix->symbol, unit);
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
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);
    // Sized to the contents once per update, not once per cell.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    setLines({});
}

void CampaignLifetimeTable::setLines(const QVector<Line> &lines)
{
    QVector<double> first, latest, voc, current;
    bool all_jsc = !lines.isEmpty();
    for (const Line &line : lines)
        all_jsc &= line.jsc.has_value() || !line.isc.has_value();
    for (const Line &line : lines) {
        if (line.first_pmax)
            first << *line.first_pmax;
        if (line.latest_pmax)
            latest << *line.latest_pmax;
        if (line.voc)
            voc << *line.voc;
        const std::optional<double> &c = all_jsc ? line.jsc : line.isc;
        if (c)
            current << *c;
    }
    PrefixedAxisTicker::Prefix first_prefix, latest_prefix, voc_prefix, current_prefix;
    const QString current_title = all_jsc ? QStringLiteral("Jsc\n(mA/cm²)")
                                          : prefixedTitle(QStringLiteral("Isc"), QStringLiteral("A"), current,
                                                          &current_prefix);
    if (all_jsc)
        current_prefix = PrefixedAxisTicker::Prefix();
    const QStringList titles{QStringLiteral("Pixel"),
                               prefixedTitle(QStringLiteral("First Pmax"), QStringLiteral("W"), first, &first_prefix),
                               prefixedTitle(QStringLiteral("Latest Pmax"), QStringLiteral("W"), latest, &latest_prefix),
                               QStringLiteral("Ratio"), QStringLiteral("T95\n(h)"), QStringLiteral("T80\n(h)"),
                               prefixedTitle(QStringLiteral("Voc"), QStringLiteral("V"), voc, &voc_prefix),
                               current_title, QStringLiteral("FF"), QStringLiteral("Ts95\n(h)"),
                               QStringLiteral("Ts80\n(h)"), QStringLiteral("Retained\nat 1000 h"),
                               QStringLiteral("At MPP\n(h)"), QStringLiteral("Open\n(h)")};
    if (titles != m_titles) {
        setHorizontalHeaderLabels(titles);
        m_titles = titles;
    }
    const auto scaled = [](const std::optional<double> &value, const PrefixedAxisTicker::Prefix &prefix) {
        return value ? std::optional<double>(*value / prefix.scale) : std::nullopt;
    };
    setUpdatesEnabled(false);
    setRowCount(lines.size());
    if (m_colours.size() != lines.size())
        m_colours = QVector<QColor>(lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        const Line &line = lines.at(row);
        setCell(row, kPixel, QString::number(line.pixel));
        if (m_colours.at(row) != line.colour || item(row, kPixel)->icon().isNull()) {
            QPixmap swatch(kSwatchSize, kSwatchSize);
            swatch.fill(line.colour.isValid() ? line.colour : QColor(Qt::transparent));
            item(row, kPixel)->setIcon(QIcon(swatch));
            m_colours[row] = line.colour;
        }
        setCell(row, kFirstPmax, plain(scaled(line.first_pmax, first_prefix)));
        setCell(row, kLatestPmax, plain(scaled(line.latest_pmax, latest_prefix)));
        setCell(row, kRatio, plain(line.ratio));
        setCell(row, kT95, plain(line.t95));
        setCell(row, kT80, plain(line.t80));
        setCell(row, kVoc, plain(scaled(line.voc, voc_prefix)));
        setCell(row, kCurrent, plain(scaled(all_jsc ? line.jsc : line.isc, current_prefix)));
        setCell(row, kFillFactor, plain(line.fill_factor));
        setCell(row, kTs95, plain(line.ts95));
        setCell(row, kTs80, plain(line.ts80));
        setCell(row, kRetained, plain(line.retained));
        setCell(row, kHoursAtMpp, plain(line.hours_at_mpp));
        setCell(row, kHoursOpen, plain(line.hours_open));
    }
    resizeColumnsToContents();
    setUpdatesEnabled(true);
}

void CampaignLifetimeTable::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem;
        cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setItem(row, column, cell);
    }
    if (cell->text() != text)
        cell->setText(text);
}
