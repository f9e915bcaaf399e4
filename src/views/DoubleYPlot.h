// The I-V graph: one plot area with a primary view (bottom x axis, left y
// axis) and a secondary view `right_axis` (same x axis, right y axis), each
// ranging its axes to its curves until the user pans or zooms. The plot panel
// builds it; the live plot presenter adds and feeds the curves.
//
// Both current axes can show the absolute current on a logarithmic scale
// instead (zero readings left out), for dark currents that span decades.
//
// Drawing is the expensive part of a live run, so updates are coalesced into
// one redraw per pass of the event loop, and only the curves that are still
// growing are redrawn while the axes stay put: they sit on a layer of their
// own, the finished curves on a cached one. While a run feeds the plot the
// axes grow with headroom, so that they move (and everything is redrawn) only
// now and then; afterwards they fit the data closely again.
#pragma once

#include "views/PlotViewBox.h"
#include "views/PrefixedAxisTicker.h"

#include <qcustomplot.h>

#include <QHash>
#include <QSet>
#include <QSharedPointer>

class DoubleYPlot : public QCustomPlot
{
    Q_OBJECT
public:
    explicit DoubleYPlot(const QString &xlabel = QString(), const QString &xunit = QString(),
                         const QString &ylabel = QString(), const QString &yunit = QString(),
                         const QString &y2label = QString(), const QString &y2unit = QString(),
                         QWidget *parent = nullptr);

    // Colours that every plot built afterwards takes: the background, and the
    // foreground of axes, ticks, tick labels and titles.
    static void setBackgroundOption(const QColor &colour);
    static void setForegroundOption(const QColor &colour);

    // The primary view (x and left y axis).
    PlotViewBox *getViewBox() const { return main_view; }
    // An axis by name: "bottom", "left", "right" or "top"; null otherwise.
    QCPAxis *getAxis(const QString &name) const;

    // Fits the second view over the main plot area after a resize.
    void updateSecondView();

    // Asks for a full redraw at the next pass of the event loop.
    void requestReplot();
    // Applies automatic ranging and draws what is pending, now.
    void replotPending();
    // Whether changes wait for the next pass of the event loop to be drawn.
    bool hasPendingReplot() const { return m_flush_queued; }
    // Redraws of the whole plot that pending changes needed so far (every
    // curve drawn again). Curves that stop growing while the axes stay put
    // are added to the cached picture instead, which is not counted.
    int fullReplotCount() const { return m_full_replots; }

    // Range that automatic ranging gives to data spanning `data`: padded by
    // 2 % and rounded out to a 1-2-5 step of about a fortieth of the span, so
    // a growing curve moves the axes only now and then. A single value keeps
    // the current span, centred on it.
    static QCPRange autoRangeFor(const QCPRange &data, const QCPRange &current);
    // The same on a logarithmic axis: padded by 2 % of the decades spanned
    // and rounded out to whole decades, so each axis shows at least one
    // labelled decade. A value that is not positive keeps the current range.
    static QCPRange logAutoRangeFor(const QCPRange &data, const QCPRange &current);
    // Range for data that a run is still growing. The current range while it
    // holds the padded data and is at most twice the close fit (autoRangeFor).
    // A side the data outgrows moves out to the close fit of the data plus a
    // quarter of its span; the other side stays, unless the range would then
    // be more than twice the close fit. A range too loose, or a single value,
    // gets the close fit.
    static QCPRange liveRangeFor(const QCPRange &data, const QCPRange &current);

    // Whether a run is feeding the plot: linear axes then range with
    // headroom (see liveRangeFor). Switching it off fits the data closely.
    void setLive(bool on);
    bool isLive() const { return m_live; }

    // Both current axes on a logarithmic scale of |I|, or back to linear.
    // Either way the current axes range to the data again.
    void setLogCurrent(bool on);
    bool logCurrent() const { return m_log_current; }

    PlotViewBox *main_view = nullptr;
    PlotViewBox *right_axis = nullptr;

signals:
    void resized_signal();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class PlotViewBox;
    void curveAdded(QCPCurve *curve);
    void curveDataChanged(QCPCurve *curve);
    void curveRemoved(QCPCurve *curve);

    void setUpAxis(QCPAxis *axis, const QString &label, const QString &unit, bool tick_labels);
    void updateAxisTitle(QCPAxis *axis);
    void scheduleFlush();
    bool applyAutoRange();
    // Draws the curves that just stopped growing on top of the cached ones,
    // and the legend and the live curves afresh; false (nothing drawn) when
    // the picture must be redrawn whole.
    bool addFinishedToCache();
    // Moves a curve that stopped growing to the cached layer.
    void retire(QCPCurve *curve);
    bool setAutoRange(QCPAxis *axis, const QCPRange &data);
    void userRangeChanged(PlotViewBox *view, Qt::Orientation axis);

    struct AxisTitle
    {
        QString label;
        QString unit;
        QSharedPointer<PrefixedAxisTicker> ticker;
    };
    QHash<QCPAxis *, AxisTitle> m_titles;

    QCPLayer *m_finished_layer = nullptr;
    QCPLayer *m_active_layer = nullptr;
    QSet<QCPCurve *> m_changed;
    QSet<QCPLayerable *> m_newly_finished;  // moved to the cached layer since the last redraw
    QHash<QCPCurve *, quint64> m_last_change;  // data pass of a curve's latest update
    quint64 m_data_pass = 0;
    bool m_flush_queued = false;
    int m_full_replots = 0;
    bool m_full_replot = false;
    bool m_auto_ranging = false;
    bool m_log_current = false;
    bool m_live = false;
    bool m_legend_changed = false;
    bool m_cache_whole = false;  // the cached picture was whole when the first curve moved onto it
    QSharedPointer<QCPAxisTickerLog> m_log_ticker;
};
