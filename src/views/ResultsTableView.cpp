/*
 * Shows solar-cell figures in a table under the two inputs they depend on, pixel area and
 * irradiance. Lines pass from setLines to the static showLines, which can fill another table with
 * the same column order, and on to setFigure, which scales each value and stores a full-precision
 * copy beside the rounded text. The column numbers, the titles and the list in showLines describe
 * the same layout and have to change together. The panel's height is the one the user chose or,
 * failing that, one limited by the parent's height, and reaches the surrounding layout through
 * sizeHint.
 */
#include "views/ResultsTableView.h"

#include "views/ColumnFit.h"
#include "views/PanelLayout.h"
#include "views/TableCopy.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSignificantDigits = 4;
// At first the table takes at most this part of the height it shares with the plot.
constexpr int kShareOfPlotArea = 3;

constexpr double kAreaMaximum = 10000.0;  // cm²
constexpr int kAreaDecimals = 4;
constexpr double kAreaStep = 0.01;
constexpr double kIrradianceMinimum = 0.1;  // mW/cm²
constexpr double kIrradianceMaximum = 100000.0;
constexpr int kIrradianceDecimals = 1;
constexpr double kIrradianceStep = 10.0;

// These numbers index columnTitles and, after adding first_column, the table itself, so their
// order must match the list of titles. kColumnCount has to stay last, as it sets the number of
// columns.
enum Column {
    kPixel,
    kSweep,
    kIsc,
    kVoc,
    kPmax,
    kVmpp,
    kImpp,
    kFillFactor,
    kRs,
    kRsh,
    kJsc,
    kEfficiency,
    kColumnCount
};

// A whole number may be stored as an integer, so 100 is accepted as 100.0. A missing key or
// another type gives nothing, and the caller falls back to its default.
std::optional<double> realOf(const SettingsSection &section, const QString &key)
{
    if (!section.contains(key))
        return std::nullopt;
    const SettingValue value = section.value(key);
    if (const double *real = std::get_if<double>(&value))
        return *real;
    if (const int *integer = std::get_if<int>(&value))
        return static_cast<double>(*integer);
    return std::nullopt;
}

}  // namespace

const QString ResultsTableView::kMissing = QStringLiteral("\u2014");
const QString ResultsTableView::kBeyondSweepTip =
    QStringLiteral("Voc lies beyond the sweep's end: extend End Voltage");
const ResultsTableView::Unit ResultsTableView::kCurrentUnit{QStringLiteral("mA"), 1e-3};
const ResultsTableView::Unit ResultsTableView::kVoltageUnit{QStringLiteral("V"), 1.0};
const ResultsTableView::Unit ResultsTableView::kPowerUnit{QStringLiteral("mW"), 1e-3};
const ResultsTableView::Unit ResultsTableView::kSeriesUnit{QStringLiteral("\u03a9"), 1.0};
const ResultsTableView::Unit ResultsTableView::kShuntUnit{QStringLiteral("k\u03a9"), 1e3};

namespace {
// Above this a figure is shown whole: "12345", not "1.234e+04".
constexpr double kWholeFrom = 1e4;
const ResultsTableView::Unit kPlain;
// A scale of 1 means that density and efficiency are expected in the shown unit already, unlike
// the currents above, which are divided by 1e-3.
const ResultsTableView::Unit kCurrentDensity{QStringLiteral("mA/cm\u00b2"), 1.0};
const ResultsTableView::Unit kPercent{QStringLiteral("%"), 1.0};
}  // namespace

QString ResultsTableView::titleWithUnit(const QString &title, const Unit &unit)
{
    return unit.symbol.isEmpty() ? title : QStringLiteral("%1 (%2)").arg(title, unit.symbol);
}

QString ResultsTableView::figureText(double shown)
{
    // The sign does not count towards the limit: -12345.6 is shown whole as "-12346".
    if (std::fabs(shown) >= kWholeFrom)
        return QString::number(shown, 'f', 0);
    return QString::number(shown, 'g', kSignificantDigits);
}

bool ResultsTableView::vocBeyondSweep(const QVector<double> &voltage, const QVector<double> &current,
                                      const FiguresOfMerit &figures)
{
    // The question only arises when Voc is missing. Isc is needed as the yardstick for the last
    // comparison, and the lists must pair up because one index reads both.
    if (figures.voc || !figures.isc || voltage.isEmpty() || voltage.size() != current.size())
        return false;
    // The point farthest from 0 V, where a complete sweep would have crossed.
    int far = -1;
    // Points with a non-finite coordinate are passed over, and of two equally distant points the
    // first is kept. With 0, 0.3 and 0.6 V at -5, -5 and -3 mA, the point at 0.6 V is chosen; its
    // product of voltage and current is negative, so 3 mA is then weighed against a fraction of
    // Isc.
    for (int k = 0; k < voltage.size(); ++k) {
        if (std::isfinite(voltage[k]) && std::isfinite(current[k])
            && (far < 0 || std::fabs(voltage[k]) > std::fabs(voltage[far])))
            far = k;
    }
    // Current against the voltage (SMU sign): power is still delivered there.
    return far >= 0 && voltage[far] * current[far] < 0.0
           && std::fabs(current[far]) >= FiguresOfMerit::kSignificantFraction * std::fabs(*figures.isc);
}

void ResultsTableView::setFigure(QTableWidgetItem *item, const std::optional<double> &si_value, const Unit &unit)
{
    if (si_value && std::isfinite(*si_value)) {
        const double shown = *si_value / unit.scale;
        item->setText(figureText(shown));
        // The copy text is made from the unrounded value: 0.02134567 A shows as 21.35 mA, while
        // the copy keeps the digits that rounding dropped. The shortest form is the one with the
        // fewest digits that still reads back as the same double.
        item->setData(TableCopy::kCopyRole, QString::number(shown, 'g', QLocale::FloatingPointShortest));
    } else {
        item->setText(kMissing);
        // Cells are reused, so the copy text of an earlier figure has to be cleared along with the
        // visible one.
        item->setData(TableCopy::kCopyRole, QString());
    }
}

ResultsTableView::ResultsTableView(QWidget *parent) : QGroupBox(parent)
{
    const FiguresOfMerit::Conditions defaults;
    area_spin = new QDoubleSpinBox;
    area_spin->setRange(0.0, kAreaMaximum);
    area_spin->setDecimals(kAreaDecimals);
    area_spin->setSingleStep(kAreaStep);
    // Qt shows this text in place of the minimum, so an area of 0 reads "not set".
    area_spin->setSpecialValueText(QStringLiteral("not set"));
    // Range and decimals are set before the value, because setValue clamps and rounds to whatever
    // is in force at that moment.
    area_spin->setValue(defaults.pixel_area);
    irradiance_spin = new QDoubleSpinBox;
    irradiance_spin->setRange(kIrradianceMinimum, kIrradianceMaximum);
    irradiance_spin->setDecimals(kIrradianceDecimals);
    irradiance_spin->setSingleStep(kIrradianceStep);
    irradiance_spin->setValue(defaults.irradiance);

    table = new QTableWidget(0, kColumnCount);
    table->setHorizontalHeaderLabels(columnTitles());
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    // On a laptop's screen the headings would be cut short if the columns
    // only shared the width: each is at least as wide as its heading.
    m_columns = new ColumnFit(table, {kIsc, kVoc, kPmax, kVmpp, kImpp, kFillFactor, kRs, kRsh});
    table->horizontalHeader()->setHighlightSections(false);
    table->setWordWrap(false);
    // A line or two at the least; the splitter above gives it more.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height()
                            + kFewestRows * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    TableCopy::enableCopy(table);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(new QLabel(QStringLiteral("Pixel area (cm²)")), 0, 0);
    layout->addWidget(area_spin, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Irradiance (mW/cm²)")), 0, 2);
    layout->addWidget(irradiance_spin, 0, 3);
    caption_label = new QLabel;
    caption_label->setObjectName(QStringLiteral("results_caption"));
    layout->addWidget(caption_label, 0, 4);
    // Spare width goes to the caption's column, which keeps the input boxes beside their labels.
    layout->setColumnStretch(4, 1);
    layout->addWidget(table, 1, 0, 1, 5);

    setVisible(false);
}

// Adds up the margins, the row of inputs, the gap below it, the heading, the rows and the table's
// frame. It has to follow the constructor's layout: another row of widgets there would need its
// height added here.
int ResultsTableView::heightFor(int rows) const
{
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    // A grid layout reports -1 when its horizontal and vertical spacing differ, which must not
    // shorten the sum.
    const int spacing = layout() ? std::max(0, layout()->spacing()) : 0;
    return margins.top() + margins.bottom() + spacing + area_spin->sizeHint().height()
           + table->horizontalHeader()->sizeHint().height() + rows * table->verticalHeader()->defaultSectionSize()
           + 2 * table->frameWidth() + contentsMargins().top() + contentsMargins().bottom();
}

int ResultsTableView::preferredHeight() const
{
    // A height chosen by the user wins over the limit taken from the parent below.
    if (m_preferred_height > 0)
        return m_preferred_height;
    // On a low screen the plot keeps the larger share until the user drags.
    const int rows = heightFor(kVisibleRows);
    // In a parent 600 pixels high the share is 200: if six lines need 240 the panel asks for 200,
    // but it does not go below the height of two lines. The parent's height is used only once it
    // is above 0.
    if (parentWidget() && parentWidget()->height() > 0)
        return std::max(heightFor(kFewestRows), std::min(rows, parentWidget()->height() / kShareOfPlotArea));
    return rows;
}

void ResultsTableView::setPreferredHeight(int height)
{
    // Zero or a negative height drops the user's choice and brings back the automatic height; a
    // positive one is raised to at least two lines. updateGeometry then tells the parent's layout
    // that the size hint has changed.
    m_preferred_height = height > 0 ? std::max(height, heightFor(kFewestRows)) : 0;
    updateGeometry();
}

QSize ResultsTableView::sizeHint() const
{
    return QSize(QGroupBox::sizeHint().width(), preferredHeight());
}

const QStringList &ResultsTableView::columnTitles()
{
    // Built once, on the first call, in the order of the Column numbers.
    static const QStringList titles{QStringLiteral("Pixel"),
                                    QStringLiteral("Sweep"),
                                    titleWithUnit(QStringLiteral("Isc"), kCurrentUnit),
                                    titleWithUnit(QStringLiteral("Voc"), kVoltageUnit),
                                    titleWithUnit(QStringLiteral("Pmax"), kPowerUnit),
                                    titleWithUnit(QStringLiteral("Vmpp"), kVoltageUnit),
                                    titleWithUnit(QStringLiteral("Impp"), kCurrentUnit),
                                    QStringLiteral("FF"),
                                    titleWithUnit(QStringLiteral("Rs"), kSeriesUnit),
                                    titleWithUnit(QStringLiteral("Rsh"), kShuntUnit),
                                    titleWithUnit(QStringLiteral("Jsc"), kCurrentDensity),
                                    titleWithUnit(QStringLiteral("Efficiency"), kPercent)};
    return titles;
}

SettingsSection ResultsTableView::getSettings() const
{
    SettingsSection section;
    section.set(FiguresOfMerit::kPixelAreaKey, area_spin->value());
    section.set(FiguresOfMerit::kIrradianceKey, irradiance_spin->value());
    return section;
}

void ResultsTableView::setSettings(const SettingsSection &analysis)
{
    const FiguresOfMerit::Conditions defaults;
    area_spin->setValue(realOf(analysis, FiguresOfMerit::kPixelAreaKey).value_or(defaults.pixel_area));
    irradiance_spin->setValue(realOf(analysis, FiguresOfMerit::kIrradianceKey).value_or(defaults.irradiance));
}

void ResultsTableView::setCaption(const QString &text)
{
    caption_label->setText(text);
}

QString ResultsTableView::caption() const
{
    return caption_label->text();
}

FiguresOfMerit::Conditions ResultsTableView::conditions() const
{
    return FiguresOfMerit::Conditions{area_spin->value(), irradiance_spin->value()};
}

void ResultsTableView::setLines(const QVector<Line> &lines)
{
    showLines(table, lines);
    m_columns->fit();
    // An empty list removes the rows but does not hide a panel that is already showing.
    if (!lines.isEmpty())
        setVisible(true);
}

void ResultsTableView::showLines(QTableWidget *table, const QVector<Line> &lines, int first_column)
{
    using Figure = std::optional<double> FiguresOfMerit::*;
    struct Column
    {
        int index;
        Figure figure;
        Unit unit;
    };
    // Each entry ties a column to a member of FiguresOfMerit and its unit, so one loop can fill
    // them all through the member pointer. A new figure needs an entry here as well as a column
    // number and a title.
    const QVector<Column> columns{
        {kIsc, &FiguresOfMerit::isc, kCurrentUnit},
        {kVoc, &FiguresOfMerit::voc, kVoltageUnit},
        {kPmax, &FiguresOfMerit::pmax, kPowerUnit},
        {kVmpp, &FiguresOfMerit::vmpp, kVoltageUnit},
        {kImpp, &FiguresOfMerit::impp, kCurrentUnit},
        {kFillFactor, &FiguresOfMerit::fill_factor, kPlain},
        {kRs, &FiguresOfMerit::rs, kSeriesUnit},
        {kRsh, &FiguresOfMerit::rsh, kShuntUnit},
        {kJsc, &FiguresOfMerit::jsc, kCurrentDensity},
        {kEfficiency, &FiguresOfMerit::efficiency, kPercent},
    };

    // Surplus rows go together with their items, while added rows start without items; that is why
    // cells are created on demand below.
    table->setRowCount(lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        setCell(table, row, first_column + kPixel, QString::number(lines[row].pixel));
        setCell(table, row, first_column + kSweep, FiguresOfMerit::sweepName(lines[row].sweep), true);
    }
    // Only the figure columns get their headings here; those of Pixel and Sweep are left to
    // whoever set up the table. With first_column 1, Isc (number 2) lands in column 3.
    for (const Column &column : columns) {
        const QString title = columnTitles().at(column.index);
        if (QTableWidgetItem *header = table->horizontalHeaderItem(first_column + column.index))
            header->setText(title);
        else
            table->setHorizontalHeaderItem(first_column + column.index, new QTableWidgetItem(title));
        for (int row = 0; row < lines.size(); ++row) {
            // setFigure needs an existing item, and creating it through setCell also gives it the
            // right alignment.
            if (!table->item(row, first_column + column.index))
                setCell(table, row, first_column + column.index, QString());
            QTableWidgetItem *item = table->item(row, first_column + column.index);
            setFigure(item, lines[row].figures.*column.figure, column.unit);
            // The figures that need the crossing say why they are missing.
            const bool needs_voc = column.index == kVoc || column.index == kFillFactor || column.index == kRs;
            const bool beyond = needs_voc && lines[row].voc_beyond_sweep && !(lines[row].figures.*column.figure);
            // The tip is cleared as well as set, since a reused item would otherwise keep the one
            // from an earlier short sweep. A figure that does have a value gets no tip, even on a
            // flagged line.
            item->setToolTip(beyond ? kBeyondSweepTip : QString());
        }
    }
}

void ResultsTableView::setCell(QTableWidget *table, int row, int column, const QString &text, bool left)
{
    // An existing item is reused and keeps its alignment, so `left` matters only when the cell is
    // first made. setItem hands the new item over to the table, which deletes it.
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(left ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    item->setText(text);
}
