// Live-plot update benchmark: a run of 12 pixels whose primary and secondary
// curves grow one point per update, each update replacing the curve's data
// with the whole point list so far, as the live plot presenter does, with the
// plot panel disabled as during a run. Prints the median and 99th-percentile
// time per update, redraw included, for several curve lengths; the share of
// updates that redrew the whole plot (an axis moved, a curve changed layer)
// and the processor time of those and of the updates that redrew only the
// live layer; and the redraw when the run ends and the axes fit the data.
//
//   bench-plot-update [points ...]    (default: 100 1000 2001 10000)
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Long curves take a
// while point by point, so from 5,000 points on the first eleven pixels are
// loaded whole and only the last one grows (the costliest, all others drawn).
#include "views/DoubleYPlot.h"
#include "views/PlotView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <vector>

#include <time.h>

namespace {
constexpr int kPixels = 12;
constexpr int kPlotWidth = 1180;
constexpr int kPlotHeight = 900;
constexpr int kLiveAllBelow = 5000;

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Curve
{
    QVector<double> voltage;
    QVector<double> primary;
    QVector<double> secondary;
};

// A diode-like curve and a small linear leakage on the second channel.
Curve makeCurve(int pixel, int points)
{
    Curve c;
    c.voltage.reserve(points);
    for (int i = 0; i < points; ++i) {
        const double v = -1.0 + 2.0 * i / std::max(1, points - 1);
        c.voltage << v;
        c.primary << 1e-9 * (pixel + 1) * (std::exp(v / 0.06) - 1.0);
        c.secondary << 3e-9 * (pixel + 1) * v;
    }
    return c;
}

// This thread's processor time: drawing happens on it, and unlike the wall
// clock it does not count time lost to other processes on a busy machine.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[index];
}

void waitForPaint(DoubleYPlot *graph, PaintCounter *counter)
{
    const int before = counter->paints;
    // The flush is queued; the paint it asks for follows in a later pass.
    while (graph->hasPendingReplot() || counter->paints == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Sample
{
    double wall = 0.0;
    double cpu = 0.0;
    bool full = false;  // the whole plot was redrawn, not only the live layer
    bool last_pixel = false;
};

QString spread(const std::vector<double> &values)
{
    return QStringLiteral("median %1 ms, p99 %2 ms")
        .arg(percentile(values, 0.5), 0, 'f', 2)
        .arg(percentile(values, 0.99), 0, 'f', 2);
}

void run(PlotView &view, PaintCounter *counter, int points, QTextStream &out)
{
    DoubleYPlot *graph = view.getGraph();
    view.clearPlot();
    graph->main_view->enableAutoRange();
    graph->right_axis->enableAutoRange(Qt::Vertical);
    waitForPaint(graph, counter);
    // A run disables the plot panel while it feeds it.
    view.setEnabled(false);

    const bool all_live = points < kLiveAllBelow;
    std::vector<Sample> samples;
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        const QColor colour = QColor::fromHsv(pixel * 360 / kPixels, 255, 200);
        QCPCurve *primary = graph->main_view->addCurve(colour);
        QCPCurve *secondary = graph->right_axis->addCurve(colour, Qt::DashLine);
        primary->setName(QStringLiteral("Pixel %1").arg(pixel + 1));
        primary->addToLegend(view.getLegend());
        const Curve full = makeCurve(pixel, points);
        if (!all_live && pixel < kPixels - 1) {
            graph->main_view->setCurveData(primary, full.voltage, full.primary);
            graph->right_axis->setCurveData(secondary, full.voltage, full.secondary);
            waitForPaint(graph, counter);
            continue;
        }
        waitForPaint(graph, counter);
        std::vector<double> pixel_times;
        int pixel_full = 0;
        QVector<double> v, i1, i2;
        for (int n = 0; n < points; ++n) {
            v << full.voltage[n];
            i1 << full.primary[n];
            i2 << full.secondary[n];
            const int full_before = graph->fullReplotCount();
            QElapsedTimer timer;
            timer.start();
            const double cpu_start = threadMs();
            graph->main_view->setCurveData(primary, v, i1);
            graph->right_axis->setCurveData(secondary, v, i2);
            waitForPaint(graph, counter);
            Sample sample;
            sample.cpu = threadMs() - cpu_start;
            sample.wall = timer.nsecsElapsed() / 1e6;
            sample.full = graph->fullReplotCount() != full_before;
            sample.last_pixel = pixel == kPixels - 1;
            samples.push_back(sample);
            pixel_times.push_back(sample.wall);
            pixel_full += sample.full ? 1 : 0;
        }
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            out << "  pixel " << pixel + 1 << ": median " << percentile(pixel_times, 0.5) << " ms, "
                << pixel_full << " full replots\n";
    }

    // The run ends: the axes fit the data closely again, in one redraw.
    QElapsedTimer settle;
    settle.start();
    view.setEnabled(true);
    waitForPaint(graph, counter);
    const double settle_ms = settle.nsecsElapsed() / 1e6;

    std::vector<double> wall, cpu, last_wall, full_cpu, layer_cpu;
    for (const Sample &s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        if (s.last_pixel)
            last_wall.push_back(s.wall);
        (s.full ? full_cpu : layer_cpu).push_back(s.cpu);
    }
    out << QStringLiteral("%1 points/curve (%2, %3 updates)\n")
               .arg(points, 6)
               .arg(all_live ? QStringLiteral("12 live") : QStringLiteral("11 loaded, 1 live"))
               .arg(samples.size());
    out << "  wall:            " << spread(wall) << "; last pixel " << spread(last_wall) << "\n";
    out << "  processor:       " << spread(cpu) << "\n";
    out << QStringLiteral("  full replots:    %1 of %2 updates (%3 %), processor %4\n")
               .arg(full_cpu.size())
               .arg(samples.size())
               .arg(100.0 * full_cpu.size() / std::max<size_t>(1, samples.size()), 0, 'f', 2)
               .arg(spread(full_cpu));
    out << "  live layer only: processor " << spread(layer_cpu) << "\n";
    out << QStringLiteral("  end of run:      close fit redrawn in %1 ms\n").arg(settle_ms, 0, 'f', 2);
    out.flush();
}
}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {100, 1000, 2001, 10000};

    PlotView view;
    view.show();
    // Sized so that the graph itself is the measured 1180 x 900.
    view.resize(kPlotWidth + 20, kPlotHeight + 20);
    QCoreApplication::processEvents();
    const QSize extra = view.size() - view.getGraph()->size();
    view.resize(QSize(kPlotWidth, kPlotHeight) + extra);
    QCoreApplication::processEvents();

    PaintCounter counter;
    view.getGraph()->installEventFilter(&counter);

    QTextStream out(stdout);
    out << "plot " << view.getGraph()->width() << "x" << view.getGraph()->height() << ", "
        << kPixels << " pixels, primary and dashed secondary curve each\n";
    for (int points : sizes) {
        if (points > 0)
            run(view, &counter, points, out);
    }
    return 0;
}
