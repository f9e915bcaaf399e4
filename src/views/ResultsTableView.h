// The results panel under the plot: the pixel area and irradiance the
// figures are worked out with, and a table of the solar-cell figures of
// merit, one line per measured pixel (per branch after a reverse sweep). It
// shows itself once it has results. The analysis presenter fills it.
#pragma once

#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"
#include "views/PrefixedAxisTicker.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QDoubleSpinBox;
class QTableWidget;

class ResultsTableView : public QGroupBox
{
    Q_OBJECT
public:
    // One line of the table.
    struct Line
    {
        int pixel = 0;
        FiguresOfMerit::Sweep sweep = FiguresOfMerit::Sweep::Forward;
        FiguresOfMerit figures;
    };

    static constexpr int kVisibleRows = 6;

    explicit ResultsTableView(QWidget *parent = nullptr);

    // pixel_area and irradiance as the boxes hold them.
    SettingsSection getSettings() const;
    // Takes the reals of a section with those keys; a key it lacks gets its
    // default, a value out of a box's range its nearest limit.
    void setSettings(const SettingsSection &analysis);
    FiguresOfMerit::Conditions conditions() const;

    // Each column of figures in one unit with the SI prefix its largest
    // value takes ("Isc (µA)"); a figure the curve cannot give shows "—".
    void setLines(const QVector<Line> &lines);
    // The same into any table that has the results table's columns from
    // `first_column` on (the History window puts the run before them).
    static void showLines(QTableWidget *table, const QVector<Line> &lines, int first_column = 0);

    // The titles without units.
    static const QStringList &columnTitles();
    // The prefix for values shown with four significant digits.
    static PrefixedAxisTicker::Prefix prefixFor(const QVector<double> &values);
    static const QString kMissing;

    QDoubleSpinBox *area_spin = nullptr;
    QDoubleSpinBox *irradiance_spin = nullptr;
    QTableWidget *table = nullptr;

private:
    static void setCell(QTableWidget *table, int row, int column, const QString &text, bool left = false);
};
