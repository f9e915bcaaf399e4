/*
 * Turns a campaign's folder into the values and curves its report shows, in one pass over the
 * trends. load() takes the settings and the time span first, because the pass depends on them. It
 * then hands each batch of rows to addSweep(), which feeds the lifetimes and the sweep speeds and
 * passes the plotted values through addPoint() into the buckets of m_series. curves() turns the
 * buckets back into points once loading is done. A problem ends load() early, with the reason in
 * `problem`.
 */
#include "report/CampaignReportData.h"

#include "models/CampaignFiles.h"
#include "models/CampaignLight.h"
#include "util/FiguresOfMerit.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecondsPerHour = 3600.0;
constexpr double kPercent = 100.0;
// How much of the events file's end is read for how the campaign ended.
constexpr qint64 kEventsTail = 65536;
const QByteArray kEnded = "Ended: ";

// Takes the text after the last "Ended: " that no later line with "Resumed" cancels. A file that
// cannot be opened gives an empty string, the same as a campaign without an end.
QString endOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A file shorter than the tail is read from its start; in a longer one the first line read may
    // be cut.
    file.seek(std::max<qint64>(0, file.size() - kEventsTail));
    QString ended;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int at = line.indexOf(kEnded);
        if (at >= 0)
            ended = QString::fromUtf8(line.mid(at + kEnded.size()).trimmed());
        else if (line.contains("Resumed"))
            ended.clear();  // an end before a resume was not the end
    }
    if (ended.startsWith(QLatin1Char('"')) && ended.endsWith(QLatin1Char('"')))
        ended = ended.mid(1, ended.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return ended;
}

}  // namespace

CampaignReportData CampaignReportData::load(const QString &folder)
{
    CampaignReportData data;
    data.folder = folder;
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    if (!stored.problem.isEmpty()) {
        data.problem = stored.problem;
        return data;
    }
    data.label = stored.label;
    data.record = stored.record;
    data.analysis = stored.analysis;
    data.settings = stored.settings;
    data.started = stored.started;
    data.pixels = stored.record.pixels();
    // The reference pixel, current_density and light_in_irradiance must be set before the trends
    // are read, as addSweep() chooses its figures by them.
    data.lifetime = CampaignLifetime(stored.settings.reference_pixel);
    data.current_density = FiguresOfMerit::conditionsFrom(stored.analysis).pixel_area > 0.0;
    data.light_in_irradiance = stored.settings.reference_pixel > 0 && stored.settings.reference_isc.has_value();

    const QString trends = QDir(folder).filePath(CampaignFiles::trendsFileName(stored.label));
    // The last line's time gives the span before the pass begins, since addPoint() needs it to
    // place a point. With no time found the span is 0, and addPoint() uses one hour.
    data.m_span_hours = CampaignFiles::lastLineTime(trends).value_or(0.0) / kSecondsPerHour;
    const CampaignFiles::TrendsRead read = CampaignFiles::readTrends(
        folder, stored.label, [&data](QVector<CampaignTrendRow> &rows) { data.addSweep(rows); });
    if (!read.error.isEmpty()) {
        data.problem = read.error;
        return data;
    }
    data.rounds = read.last_round;
    data.last_time = read.last_time;
    data.damaged_lines = read.damaged_lines;
    // Without a timed sweep the mean stays unset, which also avoids dividing by zero.
    if (data.m_speed_count > 0)
        data.mean_sweep = data.m_speed_sum / data.m_speed_count;
    data.ended = endOf(QDir(folder).filePath(CampaignFiles::eventsFileName(stored.label)));
    return data;
}

// Takes one pixel's sweeps of a round, at least one row: the pixel and the reference cell's light
// come from the first. A reference cell yields only its light and its state times; the others
// yield one point per figure, all from the same best row.
void CampaignReportData::addSweep(QVector<CampaignTrendRow> &rows)
{
    // Comes before lifetime.pixel() is asked for the first maximum power below.
    lifetime.addSweep(rows);
    for (const CampaignTrendRow &row : std::as_const(rows)) {
        if (row.sweep_speed && std::isfinite(*row.sweep_speed)) {
            const double speed = *row.sweep_speed;
            slowest_sweep = slowest_sweep ? std::min(*slowest_sweep, speed) : speed;
            fastest_sweep = fastest_sweep ? std::max(*fastest_sweep, speed) : speed;
            m_speed_sum += speed;
            ++m_speed_count;
        }
    }
    const int pixel = rows.first().pixel;
    const int reference = settings.reference_pixel;
    if (pixel == reference) {
        const CampaignTrendRow &row = rows.first();
        // Each later round overwrites this, so the reading ends with the newest times.
        if (rows.last().duty)
            reference_duty = rows.last().duty;
        // Without a calibrated cell the light is a fraction turned into per cent: 0.98 is plotted
        // as 98.
        const std::optional<double> light =
            light_in_irradiance ? row.irradiance : (row.light ? std::optional<double>(*row.light * kPercent) : std::nullopt);
        if (light)
            addPoint(kLight, pixel, row.time / kSecondsPerHour, *light);
        return;
    }
    // The better direction, by the lifetime's figure.
    const auto figure = [&](const CampaignTrendRow &row) {
        return reference > 0 ? row.normalised_pmax : row.figures.pmax;
    };
    // A row without the figure loses to one that has it, and a tie keeps the earlier row. If none
    // has it, the first row stays.
    const CampaignTrendRow *best = &rows.first();
    for (const CampaignTrendRow &row : std::as_const(rows)) {
        if (figure(row) && (!figure(*best) || *figure(row) > *figure(*best)))
            best = &row;
    }
    const double hours = best->time / kSecondsPerHour;
    const CampaignLifetime::Pixel p = lifetime.pixel(pixel);
    const bool light_known = reference == 0 || (best->light && *best->light >= CampaignLight::kLeastLight);
    // A best row without a maximum power is plotted as 0 %, not left out. With a first value of
    // 20, a best of 15 gives 75 %. With a reference cell, a round whose light is missing or below
    // kLeastLight gives no point.
    if (p.first_pmax && light_known)
        addPoint(kRelativePmax, pixel, hours, figure(*best).value_or(0.0) / *p.first_pmax * kPercent);
    const FiguresOfMerit &f = best->figures;
    if (f.voc)
        addPoint(kVoc, pixel, hours, *f.voc);
    const std::optional<double> current = current_density ? f.jsc : f.isc;
    if (current) {
        addPoint(kCurrent, pixel, hours, *current);
        // Divides by the light fraction: a current of 10 at light 0.8 becomes 12.5.
        if (reference > 0 && best->light && *best->light >= CampaignLight::kLeastLight)
            addPoint(kNormalisedCurrent, pixel, hours, *current / *best->light);
    }
    if (f.fill_factor)
        addPoint(kFillFactor, pixel, hours, *f.fill_factor * kPercent);
}

// Keeps only the lowest and highest value of each bucket, with their times, so memory does not
// grow with the number of rounds.
void CampaignReportData::addPoint(Figure figure, int pixel, double hours, double value)
{
    if (!std::isfinite(value))
        return;
    Series &series = m_series[figure][pixel];
    if (series.buckets.empty())
        series.buckets.resize(kBuckets);
    const double span = m_span_hours > 0.0 ? m_span_hours : 1.0;
    // In a span of 100 h, hour 50 falls in bucket 1000. Hour 100 would give 2000, one past the
    // end, so the clamp puts it in bucket 1999.
    const int at = std::clamp(int(hours / span * kBuckets), 0, kBuckets - 1);
    Bucket &b = series.buckets[at];
    // The first point is both the lowest and the highest; starting from the zeros of an unused
    // bucket would distort them.
    if (!b.used) {
        b = Bucket{hours, value, hours, value, true};
        return;
    }
    if (value < b.min_value) {
        b.min_value = value;
        b.min_hours = hours;
    }
    if (value > b.max_value) {
        b.max_value = value;
        b.max_hours = hours;
    }
}

QVector<CampaignReportData::Curve> CampaignReportData::curves(Figure figure) const
{
    QVector<Curve> out;
    const QMap<int, Series> &all = m_series[figure];
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        Curve curve;
        curve.pixel = it.key();
        for (const Bucket &b : it->buckets) {
            if (!b.used)
                continue;
            // A bucket with a single time gives one point. Otherwise both extremes go out in time
            // order: a low of 3 at 2.0 h and a high of 9 at 1.5 h become (1.5, 9), then (2.0, 3).
            // ReportPlot::draw() passes the hours on as already sorted, so this order must hold.
            const bool one = b.min_hours == b.max_hours;
            const bool min_first = b.min_hours <= b.max_hours;
            curve.hours << (min_first ? b.min_hours : b.max_hours);
            curve.values << (min_first ? b.min_value : b.max_value);
            if (!one) {
                curve.hours << (min_first ? b.max_hours : b.min_hours);
                curve.values << (min_first ? b.max_value : b.min_value);
            }
        }
        out << curve;
    }
    return out;
}
