// The results panel under the plot: the pixel area and irradiance the
// figures are worked out with, and a table of the solar-cell figures of
// merit, one line per measured pixel (per branch after a reverse sweep). It
// shows itself once it has results. The analysis presenter fills it.
#pragma once

#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

class ColumnFit;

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
        // A lit cell whose current still delivers power at the sweep's end.
        bool voc_beyond_sweep = false;
    };

    // The tip on the figures a short sweep leaves out.
    static const QString kBeyondSweepTip;
    // Whether a branch has no Voc because the sweep ended before the current
    // crossed zero: it delivers power up to its last point.
    static bool vocBeyondSweep(const QVector<double> &voltage, const QVector<double> &current,
                               const FiguresOfMerit &figures);

    // Lines in view at the panel's first showing, and at the least.
    static constexpr int kVisibleRows = 6;
    static constexpr int kFewestRows = 2;

    explicit ResultsTableView(QWidget *parent = nullptr);

    // pixel_area and irradiance as the boxes hold them.
    SettingsSection getSettings() const;
    // Takes the reals of a section with those keys; a key it lacks gets its
    // default, a value out of a box's range its nearest limit.
    void setSettings(const SettingsSection &analysis);
    FiguresOfMerit::Conditions conditions() const;
    // What the table shows when it is not the last run (a campaign's round),
    // beside the area and irradiance; empty for a run.
    void setCaption(const QString &text);
    QString caption() const;

    // The height the panel asks the splitter for: kVisibleRows lines until
    // the user drags the splitter; kept within sensible bounds.
    int preferredHeight() const;
    void setPreferredHeight(int height);
    // The height the user chose by dragging; 0 when none.
    int chosenHeight() const { return m_preferred_height; }
    QSize sizeHint() const override;

    // Each figure in its one unit (Unit), named in the heading; a figure the
    // curve cannot give shows "—" and copies as an empty cell.
    void setLines(const QVector<Line> &lines);
    // The same into any table that has the results table's columns from
    // `first_column` on (the History window puts the run before them).
    static void showLines(QTableWidget *table, const QVector<Line> &lines, int first_column = 0);

    // The unit a figure is shown in, the same in every table whatever the
    // values, so that rows and tables compare at a glance: shown = SI / scale.
    struct Unit
    {
        QString symbol;  // empty: a plain number (FF, ratios)
        double scale = 1.0;
    };
    static const Unit kCurrentUnit;     // mA
    static const Unit kVoltageUnit;     // V
    static const Unit kPowerUnit;       // mW
    static const Unit kSeriesUnit;      // Ω
    static const Unit kShuntUnit;       // kΩ
    // "Isc (mA)"; the title alone for a plain number.
    static QString titleWithUnit(const QString &title, const Unit &unit);
    // Four significant digits, without an exponent from 10^4 on.
    static QString figureText(double shown);
    // A cell's text, and what Ctrl+C copies: every digit of the value in the
    // heading's unit, or nothing for a missing figure.
    static void setFigure(QTableWidgetItem *item, const std::optional<double> &si_value, const Unit &unit);

    // The titles, with their units.
    static const QStringList &columnTitles();
    static const QString kMissing;

    QDoubleSpinBox *area_spin = nullptr;
    QDoubleSpinBox *irradiance_spin = nullptr;
    QTableWidget *table = nullptr;
    QLabel *caption_label = nullptr;

private:
    int heightFor(int rows) const;

    int m_preferred_height = 0;  // 0: kVisibleRows lines
    ColumnFit *m_columns = nullptr;
    static void setCell(QTableWidget *table, int row, int column, const QString &text, bool left = false);
};
