/*
 * Shows a hold's progress and results and contains no measuring logic: outside code reads the two
 * time boxes, connects the buttons and calls the setters. setRunning() switches between a state
 * where times can be edited and Start pressed, and one where only Stop works. The table needs
 * setHeadings() before setFigures(), because values without a column are dropped.
 */
#include "views/SpoView.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// 1440 minutes, one day, the upper limit of both time boxes.
constexpr double kLongestMinutes = 24 * 60.0;
constexpr int kShownDigits = 5;

QDoubleSpinBox *minutesBox(double minimum, double value, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    // The range must precede the value: a new QDoubleSpinBox ends at 99.99 and setValue() clamps
    // to the range in force.
    box->setRange(minimum, kLongestMinutes);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" min"));
    box->setValue(value);
    return box;
}

}  // namespace

// Qt::Window makes this a separate window although it has a parent, which still deletes it.
SpoView::SpoView(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Stabilised Power Output"));
    limit_box = minutesBox(0.5, 10.0, this);
    limit_box->setToolTip(QStringLiteral("The hold ends once the power changes by less than 0.2 % per minute, "
                                         "or after this long."));
    track_box = minutesBox(0.0, 0.0, this);
    track_box->setToolTip(QStringLiteral("Track the maximum power point this long after the hold (0: no tracking)."));
    start_button = new QPushButton(QStringLiteral("Start"), this);
    stop_button = new QPushButton(QStringLiteral("Stop"), this);
    status_label = new QLabel(QStringLiteral("Sweeps out and back with the main window's settings, then holds each "
                                             "pixel at the sweep's maximum power."),
                              this);
    status_label->setWordWrap(true);
    figures_table = new QTableWidget(0, 1, this);
    figures_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figures_table->verticalHeader()->hide();

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Longest hold"), limit_box);
    form->addRow(QStringLiteral("Tracking after it"), track_box);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_button);
    buttons->addWidget(stop_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(status_label);
    layout->addWidget(figures_table, 1);
    // Starts in the idle state, with Stop disabled.
    setRunning(false);
    resize(900, 360);
}

void SpoView::setRunning(bool running)
{
    start_button->setEnabled(!running);
    stop_button->setEnabled(running);
    limit_box->setEnabled(!running);
    track_box->setEnabled(!running);
}

void SpoView::setStatus(const QString &text)
{
    status_label->setText(text);
}

void SpoView::setHeadings(const QStringList &headings)
{
    // One column more than the headings, for the pixel number: three headings give four columns.
    figures_table->setColumnCount(headings.size() + 1);
    figures_table->setHorizontalHeaderLabels(QStringList{QStringLiteral("Pixel")} + headings);
}

void SpoView::clearFigures()
{
    // Removes the rows only; the columns and their headings stay for the next run.
    figures_table->setRowCount(0);
}

void SpoView::setFigures(int pixel, const QStringList &values)
{
    const QString name = QString::number(pixel);
    int row = 0;
    // Rows are matched by the text in column 0, so they stand in order of first arrival, not of
    // pixel number. Each row gets that item right after it is inserted, so item(row, 0) is not
    // null here.
    while (row < figures_table->rowCount() && figures_table->item(row, 0)->text() != name)
        ++row;
    if (row == figures_table->rowCount())
        figures_table->insertRow(row);
    // The table owns its items and deletes the one being replaced.
    figures_table->setItem(row, 0, new QTableWidgetItem(name));
    for (int c = 0; c < values.size() && c + 1 < figures_table->columnCount(); ++c) {
        // Five figures to read; the files keep every digit, and so does the tooltip.
        bool number = false;
        // Text that is a number is shortened, so 0.0123456 shows as 0.012346; other text is shown
        // unchanged.
        const double value = values.at(c).toDouble(&number);
        auto *item = new QTableWidgetItem(number ? QString::number(value, 'g', kShownDigits) : values.at(c));
        item->setToolTip(values.at(c));
        figures_table->setItem(row, c + 1, item);
    }
    figures_table->resizeColumnsToContents();
}
