// One view of a DoubleYPlot: an x and a y axis, the curves drawn against them,
// and for each axis whether it follows the data (automatic ranging). The plot
// presenter adds and feeds curves through it; "Reset View" turns automatic
// ranging back on.
#pragma once

#include <qcustomplot.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QVector>

class DoubleYPlot;

class PlotViewBox : public QObject
{
    Q_OBJECT
public:
    // A view whose x axis belongs to another view follows that view in x and
    // ranges only its own y axis.
    PlotViewBox(DoubleYPlot *plot, QCPAxis *x_axis, QCPAxis *y_axis, bool owns_x_axis);

    // A new empty curve against this view's axes, drawn in point order with a
    // pen 2 pixels wide on screen whatever the zoom.
    QCPCurve *addCurve(const QColor &colour, Qt::PenStyle style = Qt::SolidLine);
    // Replaces a curve's points as a whole, in the order given. The plot
    // redraws once the event loop comes round, however many updates arrive.
    // On a logarithmic y axis the curve shows |y|, leaving out zero readings.
    void setCurveData(QCPCurve *curve, const QVector<double> &x, const QVector<double> &y);
    // Draws every curve again from the points it was given, after the y
    // axis changed between a linear and a logarithmic scale.
    void refreshCurves();
    // Removes every curve added to this view (and its legend entry).
    void clear();
    QList<QCPCurve *> curves() const { return m_curves; }

    void enableAutoRange(Qt::Orientations axes = Qt::Horizontal | Qt::Vertical);
    void disableAutoRange(Qt::Orientations axes = Qt::Horizontal | Qt::Vertical);
    bool autoRangeEnabled(Qt::Orientation axis) const;

    QCPAxis *xAxis() const { return m_x_axis; }
    QCPAxis *yAxis() const { return m_y_axis; }
    bool ownsXAxis() const { return m_owns_x_axis; }
    // The area the view covers, in plot widget coordinates.
    QRect rect() const;

    // Smallest and largest finite coordinates of this view's curves; false
    // when there are none.
    bool dataBounds(Qt::Orientation axis, QCPRange *bounds) const;

private:
    struct Bounds
    {
        bool valid = false;
        QCPRange x;
        QCPRange y;
    };
    // The points as given, kept (shared) for a change of scale.
    struct Given
    {
        QVector<double> x;
        QVector<double> y;
    };
    void applyData(QCPCurve *curve, const Given &given);

    DoubleYPlot *m_plot;
    QCPAxis *m_x_axis;
    QCPAxis *m_y_axis;
    bool m_owns_x_axis;
    bool m_auto_x = true;
    bool m_auto_y = true;
    QList<QCPCurve *> m_curves;
    QHash<QCPCurve *, Bounds> m_bounds;
    QHash<QCPCurve *, Given> m_given;
};
