#include "views/ResultsTableView.h"

#include "views/PanelLayout.h"
#include "views/PrefixedAxisTicker.h"
#include "views/TableCopy.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSignificantDigits = 4;

constexpr double kAreaMaximum = 10000.0;  // cm²
constexpr int kAreaDecimals = 4;
constexpr double kAreaStep = 0.01;
constexpr double kIrradianceMinimum = 0.1;  // mW/cm²
constexpr double kIrradianceMaximum = 100000.0;
constexpr int kIrradianceDecimals = 1;
constexpr double kIrradianceStep = 10.0;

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

ResultsTableView::ResultsTableView(QWidget *parent) : QGroupBox(parent)
{
    const FiguresOfMerit::Conditions defaults;
    area_spin = new QDoubleSpinBox;
    area_spin->setRange(0.0, kAreaMaximum);
    area_spin->setDecimals(kAreaDecimals);
    area_spin->setSingleStep(kAreaStep);
    area_spin->setSpecialValueText(QStringLiteral("not set"));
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
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int column : {kPixel, kSweep, kJsc, kEfficiency})
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setHighlightSections(false);
    table->setWordWrap(false);
    // Room for a few lines; more scroll, and the plot keeps the height.
    const int height = table->horizontalHeader()->sizeHint().height()
                       + kVisibleRows * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth();
    table->setFixedHeight(height);
    TableCopy::enableCopy(table);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(new QLabel(QStringLiteral("Pixel area (cm²)")), 0, 0);
    layout->addWidget(area_spin, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Irradiance (mW/cm²)")), 0, 2);
    layout->addWidget(irradiance_spin, 0, 3);
    layout->setColumnStretch(4, 1);
    layout->addWidget(table, 1, 0, 1, 5);

    setVisible(false);
}

const QStringList &ResultsTableView::columnTitles()
{
    static const QStringList titles{
        QStringLiteral("Pixel"), QStringLiteral("Sweep"), QStringLiteral("Isc"),  QStringLiteral("Voc"),
        QStringLiteral("Pmax"),  QStringLiteral("Vmpp"),  QStringLiteral("Impp"), QStringLiteral("FF"),
        QStringLiteral("Rs"),    QStringLiteral("Rsh"),   QStringLiteral("Jsc (mA/cm²)"),
        QStringLiteral("Efficiency (%)")};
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

FiguresOfMerit::Conditions ResultsTableView::conditions() const
{
    return FiguresOfMerit::Conditions{area_spin->value(), irradiance_spin->value()};
}

PrefixedAxisTicker::Prefix ResultsTableView::prefixFor(const QVector<double> &values)
{
    double reach = 0.0;
    for (double value : values) {
        // Rounded before the prefix is chosen: 999.99 shows as 1 k, not 1000.
        if (std::isfinite(value))
            reach = std::max(reach, std::fabs(QString::number(value, 'g', kSignificantDigits).toDouble()));
    }
    return PrefixedAxisTicker::prefixFor(QCPRange(-reach, reach));
}

void ResultsTableView::setLines(const QVector<Line> &lines)
{
    showLines(table, lines);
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
        QString unit;  // empty: shown as it is, without a prefix
    };
    const QString ohm = QStringLiteral("\u03a9");
    const QVector<Column> columns{
        {kIsc, &FiguresOfMerit::isc, QStringLiteral("A")},
        {kVoc, &FiguresOfMerit::voc, QStringLiteral("V")},
        {kPmax, &FiguresOfMerit::pmax, QStringLiteral("W")},
        {kVmpp, &FiguresOfMerit::vmpp, QStringLiteral("V")},
        {kImpp, &FiguresOfMerit::impp, QStringLiteral("A")},
        {kFillFactor, &FiguresOfMerit::fill_factor, QString()},
        {kRs, &FiguresOfMerit::rs, ohm},
        {kRsh, &FiguresOfMerit::rsh, ohm},
        {kJsc, &FiguresOfMerit::jsc, QString()},
        {kEfficiency, &FiguresOfMerit::efficiency, QString()},
    };

    table->setRowCount(lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        setCell(table, row, first_column + kPixel, QString::number(lines[row].pixel));
        setCell(table, row, first_column + kSweep, FiguresOfMerit::sweepName(lines[row].sweep), true);
    }
    // One unit per column, so that the pixels compare at a glance.
    for (const Column &column : columns) {
        QVector<double> values;
        for (const Line &line : lines) {
            if (const std::optional<double> &value = line.figures.*column.figure)
                values << *value;
        }
        PrefixedAxisTicker::Prefix prefix;
        QString title = columnTitles().at(column.index);
        if (!column.unit.isEmpty()) {
            prefix = prefixFor(values);
            if (!values.isEmpty())
                title += QStringLiteral(" (%1%2)").arg(prefix.symbol, column.unit);
        }
        if (QTableWidgetItem *header = table->horizontalHeaderItem(first_column + column.index))
            header->setText(title);
        else
            table->setHorizontalHeaderItem(first_column + column.index, new QTableWidgetItem(title));
        for (int row = 0; row < lines.size(); ++row) {
            const std::optional<double> &value = lines[row].figures.*column.figure;
            setCell(table, row, first_column + column.index,
                    value && std::isfinite(*value)
                        ? QString::number(*value / prefix.scale, 'g', kSignificantDigits)
                        : kMissing);
        }
    }
}

void ResultsTableView::setCell(QTableWidget *table, int row, int column, const QString &text, bool left)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(left ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    item->setText(text);
}
