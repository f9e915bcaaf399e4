// The campaign window's lifetime table: a line per pixel with its first and
// latest maximum power, their ratio, when it fell to 95 % and 80 % of its
// first (hours, "—" until then), and its latest Voc, Jsc (or Isc when the
// pixel area is not known) and fill factor; after those, Ts95 and Ts80 (from
// the burn-in maximum), the share retained at 1000 h and the hours at its
// maximum power point and open. The pixel's cell carries its colour in the
// plots. Filled by the campaign presenter.
#pragma once

#include "views/ResultsTableView.h"

#include <QColor>
#include <QStringList>
#include <QTableWidget>
#include <QVector>

#include <optional>

class CampaignLifetimeTable : public QTableWidget
{
    Q_OBJECT
public:
    struct Line
    {
        int pixel = 0;
        QColor colour;
        std::optional<double> first_pmax;   // W
        std::optional<double> latest_pmax;  // W
        std::optional<double> ratio;
        std::optional<double> t95;  // h
        std::optional<double> t80;  // h
        std::optional<double> voc;  // V
        std::optional<double> jsc;  // mA/cm²
        std::optional<double> isc;  // A
        std::optional<double> fill_factor;
        std::optional<double> ts95;  // h
        std::optional<double> ts80;  // h
        std::optional<double> retained;
        std::optional<double> hours_at_mpp;
        std::optional<double> hours_open;
    };

    enum Column {
        kPixel,
        kFirstPmax,
        kLatestPmax,
        kRatio,
        kT95,
        kT80,
        kVoc,
        kCurrent,
        kFillFactor,
        kTs95,
        kTs80,
        kRetained,
        kHoursAtMpp,
        kHoursOpen,
        kColumns
    };

    explicit CampaignLifetimeTable(QWidget *parent = nullptr);

    // Reals to four significant digits, each figure in the unit the results
    // table shows it in, named in the heading; the current column shows Jsc
    // when every pixel has one, else Isc.
    void setLines(const QVector<Line> &lines);

private:
    void setCell(int row, int column, const QString &text);
    void setFigure(int row, int column, const std::optional<double> &value, const ResultsTableView::Unit &unit);

    QVector<QColor> m_colours;  // of each row's swatch
    QStringList m_titles;
};
