// The campaign window's trend plot: one figure of merit against time in
// hours, a curve per pixel and sweep direction (the reverse sweep dashed),
// a dashed line at the stop fraction, pan and zoom with the mouse and a
// reset to the data. The campaign presenter adds the curves and their points.
//
// A long campaign holds hundreds of thousands of points, so a new point does
// not redraw them all: the points added since the last full redraw are drawn
// as short tails on a buffered layer of their own, over the cached picture of
// the rest. A full redraw (which folds the tails in) comes only when an axis
// moves, the view is reset or resized, or a tail has grown long. Curves draw
// at most a few points per pixel column, whatever their length.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <optional>

class PrefixedAxisTicker;

class CampaignTrendPlot : public QCustomPlot
{
    Q_OBJECT
public:
    // A full redraw folds the tails in once one holds this many points.
    static constexpr int kTailPoints = 256;

    explicit CampaignTrendPlot(QWidget *parent = nullptr);

    // Removes every curve, the stop line stays.
    void clearCurves();
    // A new empty curve; returns its number. A name puts it in the legend.
    int addCurve(const QColor &colour, bool dashed, const QString &name = QString());
    int curveCount() const { return m_curves.size(); }
    // A curve's points as a whole (hours, values; a value that is not finite
    // leaves a gap), or one more point at its end.
    void setCurveData(int curve, const QVector<double> &hours, const QVector<double> &values);
    void addPoint(int curve, double hours, double value);
    int pointCount(int curve) const;

    // The y axis' title and unit ("Voc", "V"); an empty unit shows none.
    // `prefixed`: the unit takes the SI prefix the range needs ("mV").
    void setValueTitle(const QString &title, const QString &unit, bool prefixed);
    // A dashed line across the plot at `value`, with its label at the right
    // end; none hides it.
    void setStopLine(std::optional<double> value, const QString &label = QString());
    bool stopLineVisible() const;
    // A line across the middle of the plot that says why it is empty (a
    // figure that needs the pixel area); empty hides it.
    void setNotice(const QString &text);
    QString notice() const;
    // Marks where the campaign was not measuring (a resume's gap), in hours.
    void addGap(double from_hours, double to_hours);
    int gapCount() const { return m_gaps.size(); }
    void clearGaps();

    // The axes fit the data again and follow it, as before any pan or zoom.
    void resetView();
    bool followsData(Qt::Orientation axis) const;

    // Draws what is pending now (it is drawn at the next pass of the event
    // loop anyway); true when it took a full redraw.
    bool replotPending();
    // How many full redraws were made (for measurements).
    int fullReplots() const { return m_full_replots; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Curve
    {
        QCPGraph *graph = nullptr;
        QCPGraph *tail = nullptr;  // the points since the last full redraw
    };
    void scheduleReplot(bool full);
    bool applyAutoRange();
    bool setRange(QCPAxis *axis, const QCPRange &range);
    void includeInBounds(double hours, double value);
    void recomputeBounds();
    void updateValueLabel();
    // The time axis for the data: from 0 h, the first hours while there is none.
    QCPRange hoursData() const;

    QVector<Curve> m_curves;
    QCPItemStraightLine *m_stop_line = nullptr;
    QCPItemText *m_stop_label = nullptr;
    QCPItemText *m_notice = nullptr;
    QVector<QCPItemRect *> m_gaps;
    QCPLayer *m_tail_layer = nullptr;
    QSharedPointer<PrefixedAxisTicker> m_value_ticker;
    QString m_value_title;
    QString m_value_unit;
    bool m_value_prefixed = false;
    // Extent of the data: times from 0 h on, finite values only.
    bool m_have_values = false;
    double m_max_hours = 0.0;
    QCPRange m_value_bounds;
    bool m_follow_x = true;
    bool m_follow_y = true;
    bool m_setting_range = false;
    bool m_queued = false;
    bool m_full_pending = false;
    int m_full_replots = 0;
};
