// Campaign window benchmark: the trend plot of a long campaign (12 pixels, 2
// sweep directions, 10,000 rounds loaded) in the window at its usual size,
// then rounds added one at a time, each followed by the redraw and the
// lifetime table's update; then the tracking plot fed readings (the pixels
// tracked in turn, 30 readings each), each followed by its redraw. Prints the median, 95th percentile and largest time per
// round and per reading (wall and processor time), the share of full
// redraws, and how many points the tracking plot holds after an hour of
// readings ten times a second.
//
//   bench-campaign-window [rounds loaded] [rounds added] [readings]
//                         (default: 10000 300 3000)
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/CampaignView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <vector>

namespace {
constexpr int kPixels = 12;
constexpr int kDirections = 2;
constexpr double kRoundHours = 10.0 / 60.0;  // a round every 10 minutes
constexpr double kReadingSeconds = 0.1;

double relativePmax(int pixel, int direction, int round)
{
    const double tau = 600.0 * (0.8 + 0.4 * pixel / kPixels);  // hours
    const double wobble = 0.004 * std::sin(round * 0.7 + pixel + direction);
    return 100.0 * (std::exp(-round * kRoundHours / tau) + wobble) - direction * 0.8;
}

struct Stats
{
    double median = 0.0, p95 = 0.0, max = 0.0;
};

Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Stats s;
    if (ms.empty())
        return s;
    s.median = ms[ms.size() / 2];
    s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    s.max = ms.back();
    return s;
}

QVector<CampaignLifetimeTable::Line> tableLines(int round)
{
    QVector<CampaignLifetimeTable::Line> lines;
    for (int pixel = 1; pixel <= kPixels; ++pixel) {
        CampaignLifetimeTable::Line line;
        line.pixel = pixel;
        line.colour = QColor::fromHsv(pixel * 30 % 360, 255, 200);
        line.first_pmax = 1.2e-3;
        line.latest_pmax = 1.2e-3 * relativePmax(pixel, 0, round) / 100.0;
        line.ratio = relativePmax(pixel, 0, round) / 100.0;
        line.t95 = 30.0 + pixel;
        line.voc = 1.01;
        line.jsc = 21.3;
        line.fill_factor = 0.78;
        lines << line;
    }
    return lines;
}
}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int loaded = args.size() > 1 ? args.at(1).toInt() : 10000;
    const int added = args.size() > 2 ? args.at(2).toInt() : 300;
    const int readings = args.size() > 3 ? args.at(3).toInt() : 3000;
    QTextStream out(stdout);

    CampaignView view;
    view.show();
    QApplication::processEvents();
    CampaignTrendPlot *plot = view.trend_plot;
    plot->setValueTitle(QStringLiteral("Pmax / first Pmax"), QStringLiteral("%"), false);
    plot->setStopLine(80.0);
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        for (int direction = 0; direction < kDirections; ++direction) {
            const int curve = plot->addCurve(QColor::fromHsv(pixel * 360 / kPixels, 255, 200), direction == 1,
                                             direction == 0 ? QStringLiteral("Pixel %1").arg(pixel + 1) : QString());
            QVector<double> hours(loaded), values(loaded);
            for (int round = 0; round < loaded; ++round) {
                hours[round] = round * kRoundHours;
                values[round] = relativePmax(pixel, direction, round);
            }
            plot->setCurveData(curve, hours, values);
        }
    }
    QElapsedTimer timer;
    timer.start();
    plot->replotPending();
    QApplication::processEvents();
    out << "trend plot " << plot->width() << "x" << plot->height() << ", " << kPixels * kDirections << " curves x "
        << loaded << " rounds: first full redraw " << timer.nsecsElapsed() / 1e6 << " ms" << Qt::endl;

    // Wall time, and the processor time this process spent, which a machine
    // busy with other work does not inflate.
    std::vector<double> round_ms, round_cpu_ms;
    const int full_before = plot->fullReplots();
    for (int i = 0; i < added; ++i) {
        const int round = loaded + i;
        timer.restart();
        const std::clock_t cpu = std::clock();
        for (int curve = 0; curve < kPixels * kDirections; ++curve)
            plot->addPoint(curve, round * kRoundHours, relativePmax(curve / kDirections, curve % kDirections, round));
        view.lifetime_table->setLines(tableLines(round));
        plot->replotPending();
        QApplication::processEvents();
        round_ms.push_back(timer.nsecsElapsed() / 1e6);
        round_cpu_ms.push_back(1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC);
    }
    const Stats r = stats(round_ms);
    const Stats rc = stats(round_cpu_ms);
    out << "adding a round (24 points, table, redraw): median " << r.median << " ms, 95th percentile " << r.p95
        << " ms, largest " << r.max << " ms; processor time median " << rc.median << " ms, 95th percentile "
        << rc.p95 << " ms; full redraws " << plot->fullReplots() - full_before << " of " << added << Qt::endl;

    CampaignTrackingPlot *tracking = view.tracking_plot;
    std::vector<double> reading_ms, reading_cpu_ms;
    double t = 3600.0 * 24.0;
    for (int i = 0; i < readings; ++i) {
        t += 1.0;
        timer.restart();
        const std::clock_t cpu = std::clock();
        tracking->addReading(1 + (i / 30) % kPixels, t, 1.1e-3 + 1e-6 * std::sin(i * 0.3), Qt::blue);
        tracking->replotPending();
        QApplication::processEvents();
        reading_ms.push_back(timer.nsecsElapsed() / 1e6);
        reading_cpu_ms.push_back(1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC);
    }
    const Stats k = stats(reading_ms);
    const Stats kc = stats(reading_cpu_ms);
    out << "tracking plot " << tracking->width() << "x" << tracking->height() << ", a reading a second: median "
        << k.median << " ms, 95th percentile " << k.p95 << " ms, largest " << k.max << " ms; processor time median "
        << kc.median << " ms, 95th percentile " << kc.p95 << " ms" << Qt::endl;

    // An hour of readings ten times a second, drawn once at the end.
    for (int i = 0; i < 36000; ++i) {
        t += kReadingSeconds;
        tracking->addReading(1 + (i / 30) % kPixels, t, 1.1e-3 + 1e-6 * std::sin(i * 0.3), Qt::blue);
    }
    QApplication::processEvents();
    out << "tracking plot after an hour of readings every " << kReadingSeconds << " s: " << tracking->pointCount()
        << " points held (two per stretch at most, " << 2 * CampaignTrackingPlot::kStretches
        << ", and a gap between a pixel's turns)" << Qt::endl;
    return 0;
}
