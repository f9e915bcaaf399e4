/*
 * Draws a campaign's trend plot, tracking plot and lifetime table, from live rows and readings or
 * from the files in its folder. Trend rows go into m_trends, which both showFigure and updateTable
 * read, so a change of figure redraws without reading files again. Readings wait in a list under a
 * mutex until a queued drain draws them on the thread of this object. After a resume, load has to
 * come before reloadTracking, which takes the start of the gap from the loaded trends.
 */
#include "presenters/CampaignDisplay.h"

#include "presenters/PlotPresenter.h"
#include "models/CampaignDuty.h"
#include "models/CampaignFiles.h"
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/CampaignView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecondsPerHour = 3600.0;
constexpr double kPercent = 100.0;

}  // namespace

CampaignDisplay::CampaignDisplay(CampaignView *view, QObject *parent)
    : QObject(parent), m_view(view), m_table_timer(new QTimer(this))
{
    // Items are added in figure order, so the box's index serves directly as the figure number in
    // showFigure and addRow.
    for (int figure = 0; figure < CampaignTrends::kFigures; ++figure)
        view->figure_box->addItem(CampaignTrends::figureInfo(figure).name);
    view->figure_box->setCurrentIndex(CampaignTrends::kRelativePmax);
    connect(view->reset_btn, &QPushButton::clicked, view->trend_plot, &CampaignTrendPlot::resetView);
    connect(view->figure_box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CampaignDisplay::showFigure);
    // The rows of a round's sweeps update the table once per pass.
    m_table_timer->setSingleShot(true);
    // A zero interval fires once control is back in the event loop, and starting a waiting timer
    // again still gives one timeout. A burst of rows thus costs one table update.
    m_table_timer->setInterval(0);
    connect(m_table_timer, &QTimer::timeout, this, &CampaignDisplay::updateTable);
    showFigure();
}

void CampaignDisplay::clear(const IntList &pixels, const CampaignSettings &settings)
{
    // Only the data, readings and gaps are emptied here. The curves and the table stay until the
    // caller runs showFigure and updateTable, which lets load draw once, after reading.
    m_pixels = pixels;
    m_until = settings.until;
    m_reference_pixel = settings.reference_pixel;
    m_trends.clear(settings.reference_pixel);
    m_view->tracking_plot->clearReadings();
    m_view->trend_plot->clearGaps();
}

void CampaignDisplay::reset(const IntList &pixels, const CampaignSettings &settings)
{
    clear(pixels, settings);
    showFigure();
    updateTable();
}

QString CampaignDisplay::load(const QString &folder, const QString &label, const IntList &pixels,
                              const CampaignSettings &settings,
                              const std::function<void(const QVector<CampaignTrendRow> &)> &each_sweep)
{
    clear(pixels, settings);
    const CampaignFiles::TrendsRead read =
        CampaignFiles::readTrends(folder, label, [this, &each_sweep](QVector<CampaignTrendRow> &rows) {
            // The caller sees the rows before addSweep is handed the same modifiable list.
            if (each_sweep)
                each_sweep(rows);
            m_trends.addSweep(rows);
        });
    // Drawn even when reading ended with an error, so the sweeps read up to then are shown and the
    // error is returned beside them.
    showFigure();
    updateTable();
    return read.error;
}

void CampaignDisplay::reloadTracking(const QString &folder, const QString &label, double now)
{
    // Without a stored round there is no point to start a gap from. With the last point at 7200 s
    // and now at 10800 s, the gap runs from 2 h to 3 h.
    if (m_trends.rounds() > 0 && now > m_trends.lastTime())
        m_view->trend_plot->addGap(m_trends.lastTime() / kSecondsPerHour, now / kSecondsPerHour);
    // The end of each file only: a file of weeks holds millions of lines.
    constexpr qint64 kTailBytes = 512 * 1024;
    const double window = CampaignTrackingPlot::kWindowSeconds;
    struct Reading
    {
        int pixel;
        double time;
        double power;
    };
    QVector<Reading> readings;
    double latest = 0.0;
    for (int pixel : std::as_const(m_pixels)) {
        const QFileInfo info(QDir(folder).filePath(CampaignFiles::trackingFileName(label, pixel)));
        if (!info.isFile())
            continue;  // a link to a device or a pipe is no tracking file
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file of 1000000 bytes is read from byte 475712; one shorter than the tail is read from
        // 0 and keeps its first line.
        const qint64 start = std::max<qint64>(0, file.size() - kTailBytes);
        file.seek(start);
        QList<QByteArray> lines = file.read(kTailBytes).split('\n');
        if (start > 0 && !lines.isEmpty())
            lines.removeFirst();  // begun mid-line
        for (const QByteArray &line : std::as_const(lines)) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            // Time is taken from the first field and power from the fourth, so a shorter line
            // cannot be used.
            if (fields.size() < 4)
                continue;
            bool time_ok = false, power_ok = false;
            const double time = fields[0].toDouble(&time_ok);
            const double power = fields[3].toDouble(&power_ok);
            if (!time_ok || !power_ok || !std::isfinite(time) || !std::isfinite(power))
                continue;  // the heading, a torn line
            readings << Reading{pixel, time, power};
            // The latest time is taken over all pixels, so they share one window; a pixel whose
            // readings all lie before it shows none.
            latest = std::max(latest, time);
        }
    }
    // The files were read one pixel after another; sorting mixes their readings into time order,
    // as they would have come live.
    std::sort(readings.begin(), readings.end(),
              [](const Reading &a, const Reading &b) { return a.time < b.time; });
    for (const Reading &reading : std::as_const(readings)) {
        if (reading.time >= latest - window)
            m_view->tracking_plot->addReading(reading.pixel, reading.time, reading.power, pixelColour(reading.pixel));
    }
}

void CampaignDisplay::addRow(const CampaignTrendRow &row)
{
    const int curve = m_trends.add(row);
    CampaignTrendPlot *plot = m_view->trend_plot;
    // Curves stand in the plot in the order of m_trends. With two curves drawn, index 2 is new and
    // everything is redrawn, the new point included; index 1 only gets its last point added.
    if (curve >= plot->curveCount()) {
        showFigure();
    } else {
        const CampaignTrends::Curve &c = m_trends.curves().at(curve);
        plot->addPoint(curve, c.hours.last(), c.values[m_view->figure_box->currentIndex()].last());
    }
    m_table_timer->start();
}

void CampaignDisplay::addReading(const CampaignReading &reading)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readings.append(reading);
        // exchange returns the old flag, so only the first reading since the last drain posts an
        // event; later ones just join the list.
        first = !std::exchange(m_posted, true);
    }
    if (first)
        QMetaObject::invokeMethod(this, &CampaignDisplay::drainReadings, Qt::QueuedConnection);
}

void CampaignDisplay::flush()
{
    // Called directly, without waiting for the event loop. A drain still queued will find an empty
    // list and draw nothing.
    drainReadings();
    m_trends.flush();
    updateTable();
}

void CampaignDisplay::drainReadings()
{
    QVector<CampaignReading> readings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap keeps the lock short, as drawing happens after it. The flag is cleared under
        // the same lock, so a reading appended afterwards is sure to post a new drain.
        readings.swap(m_readings);
        m_posted = false;
    }
    for (const CampaignReading &reading : std::as_const(readings))
        m_view->tracking_plot->addReading(reading.pixel, reading.time, reading.power, pixelColour(reading.pixel));
}

void CampaignDisplay::showFigure()
{
    // The box reports -1 when nothing is chosen, which would be no valid index into a curve's
    // values.
    const int figure = std::max(0, m_view->figure_box->currentIndex());
    const CampaignTrends::FigureInfo info = CampaignTrends::figureInfo(figure);
    CampaignTrendPlot *plot = m_view->trend_plot;
    plot->clearCurves();
    QSet<int> named;
    for (const CampaignTrends::Curve &curve : m_trends.curves()) {
        // Only a pixel's first curve carries a name; its further sweeps get an empty one.
        const QString name = named.contains(curve.pixel) ? QString() : QStringLiteral("Pixel %1").arg(curve.pixel);
        named.insert(curve.pixel);
        const int added = plot->addCurve(pixelColour(curve.pixel),
                                         curve.sweep == FiguresOfMerit::Sweep::Reverse, name);
        plot->setCurveData(added, curve.hours, curve.values[figure]);
    }
    plot->setValueTitle(info.title, info.unit, info.prefixed);
    // A figure worked out from the area shows nothing without one: say so.
    const bool needs_area = figure == CampaignTrends::kEfficiency || figure == CampaignTrends::kJsc;
    // Written as a negated comparison so that a NaN area counts as none, just like zero or a
    // negative one.
    plot->setNotice(needs_area && !(m_pixel_area > 0.0)
                        ? QStringLiteral("No pixel area was set for this campaign: %1 needs one.").arg(info.name)
                        : QString());
    // The limit is a fraction of the starting power and only fits the relative figure: 0.8 draws
    // the line at 80.
    if (figure == CampaignTrends::kRelativePmax && m_until)
        plot->setStopLine(*m_until * kPercent, QStringLiteral("Stop below %1 %").arg(*m_until * kPercent));
    else
        plot->setStopLine(std::nullopt);
    // This runs for a new curve from addRow too, so the view is also reset then.
    plot->resetView();
}

void CampaignDisplay::updateTable()
{
    const CampaignLifetime lifetime = m_trends.lifetime();
    const QMap<int, CampaignTrendRow> latest = m_trends.latest();
    // The campaign's own pixels come first in their order; pixels known only from the rows follow.
    IntList pixels = m_pixels;
    for (int pixel : lifetime.pixels()) {
        if (!pixels.contains(pixel))
            pixels << pixel;
    }
    // A time not reached stays empty and does not become 0 h.
    const auto hours = [](const std::optional<double> &seconds) {
        return seconds ? std::optional<double>(*seconds / kSecondsPerHour) : std::nullopt;
    };
    QVector<CampaignLifetimeTable::Line> lines;
    for (int pixel : std::as_const(pixels)) {
        if (pixel == m_reference_pixel)
            continue;  // the light's measure, no device under test
        CampaignLifetimeTable::Line line;
        line.pixel = pixel;
        line.colour = pixelColour(pixel);
        // A pixel without any lifetime data still gets its line, with number and colour only.
        if (lifetime.contains(pixel)) {
            const CampaignLifetime::Pixel p = lifetime.pixel(pixel);
            line.first_pmax = p.first_pmax;
            line.latest_pmax = p.latest_pmax;
            line.ratio = p.ratio();
            line.t95 = hours(p.t95);
            line.t80 = hours(p.t80);
            line.ts95 = hours(p.ts95);
            line.ts80 = hours(p.ts80);
            line.retained = p.retained;
            if (p.duty) {
                line.hours_at_mpp = (*p.duty)[CampaignDuty::kMaximumPower] / kSecondsPerHour;
                line.hours_open = (*p.duty)[CampaignDuty::kOpen] / kSecondsPerHour;
            }
        }
        if (latest.contains(pixel)) {
            const FiguresOfMerit &figures = latest.value(pixel).figures;
            line.voc = figures.voc;
            line.jsc = figures.jsc;
            line.isc = figures.isc;
            line.fill_factor = figures.fill_factor;
        }
        lines << line;
    }
    m_view->lifetime_table->setLines(lines);
}

QColor CampaignDisplay::pixelColour(int pixel) const
{
    // As the main plot colours the run's pixels.
    return PlotPresenter::curveColour(std::max(0, m_pixels.indexOf(pixel)), std::max<int>(m_pixels.size(), 1));
}
