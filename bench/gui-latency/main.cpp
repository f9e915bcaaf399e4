// bench-gui-latency: the whole main window, offscreen, measures the twelve pixels of
// the simulator over a pseudo-terminal with instant readings and a fixed
// current range (the fastest run the link allows): 2,001 points per pixel,
// the second channel measured (so the pixels are switched by hand, each
// prompt answered at once), the data saved automatically. Meanwhile a
// probe thread posts a time-stamped event to the window's thread every 10 ms;
// how late each is handled is what a user feels as a stutter.
//
// Prints the lateness during the run (median, 99th percentile, maximum, and
// the same per quarter of the run: a growing backlog shows as later
// quarters), how long after the last reading the last curve was on screen,
// and the window's work after the run until it is idle (the history's writer
// done and no probe late for a second): each long dispatch named (the
// instrument search, which runs on the window's thread by design; the save;
// the redraw that fits the axes to the whole run) with its share.
//
// Exits 1 when a goal is missed: during the run p99 < 30 ms and max < 100 ms;
// after it every dispatch but the named ones < 50 ms; every curve drawn
// whole; idle within 30 s. Exits 2 on an argument it does not know.
//
//   bench-gui-latency [POINTS]    (default 2001, at least 2)
//
// Runs in a temporary home with the discovery on loopback and only the
// simulator's pseudo-terminal as serial port. The simulator runs in this
// process, on a thread of its own, and stamps its commands on the clock the
// probe uses.
#include "BenchWindow.h"
#include "SmuSimulator.h"

#include "gui/MainWindow.h"
#include "gui/MirethApplication.h"
#include "history/HistoryWriter.h"
#include "presenters/MainPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/Identity.h"
#include "views/ControlView.h"
#include "views/MainView.h"
#include "views/PlotView.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char *kSimAddress = "127.0.0.77";
using bench::kPixels;
constexpr int kDefaultPoints = 2001;
constexpr auto kProbeInterval = std::chrono::milliseconds(10);
// After the run: idle once no probe was later than kIdleLateMs for
// kIdleQuietMs and the history's writer is done; given up after kIdleMaxMs.
constexpr double kIdleLateMs = 5.0;
constexpr double kIdleQuietMs = 1000.0;
constexpr int kIdleMaxMs = 30000;
constexpr int kIdlePollMs = 50;
// The goals.
constexpr double kRunP99Ms = 30.0;
constexpr double kRunMaxMs = 100.0;
constexpr double kAfterRunMaxMs = 50.0;

const char kUsage[] = "usage: bench-gui-latency [POINTS]   (default 2001, at least 2)\n";
const QEvent::Type kProbeEvent = static_cast<QEvent::Type>(QEvent::User + 77);

// Seconds on the clock the simulator stamps its commands with.
double now()
{
    return smusim::CommandLog::now();
}

class ProbeEvent : public QEvent
{
public:
    explicit ProbeEvent(double posted) : QEvent(kProbeEvent), posted(posted) {}
    const double posted;
};

struct Sample
{
    double posted;
    double late;  // s
};

// Lives on the window's thread and notes how late each probe arrives.
class Probe : public QObject
{
public:
    std::vector<Sample> samples;
    double last_late = 0.0;  // when a probe was last handled late
    bool event(QEvent *e) override
    {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        const double posted = static_cast<ProbeEvent *>(e)->posted;
        samples.push_back({posted, now() - posted});
        if (now() - posted > kIdleLateMs / 1e3)
            last_late = now();
        return true;
    }
};

// Notes every time the plot is painted, with how many curves it had and how
// many points the newest one, to find when the run's last curve showed whole.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(DoubleYPlot *graph) : m_graph(graph) {}
    struct Paint
    {
        double t;
        int curves;
        int last_points;
    };
    std::vector<Paint> paints;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_graph->hasPendingReplot()) {
            const QList<QCPCurve *> curves = m_graph->main_view->curves();
            paints.push_back({now(), int(curves.size()), curves.isEmpty() ? 0 : curves.last()->dataCount()});
        }
        return false;
    }
    double lastCurveShown(int curves, int points) const
    {
        for (const Paint &p : paints) {
            if (p.curves == curves && p.last_points == points)
                return p.t;
        }
        return 0.0;
    }

private:
    DoubleYPlot *m_graph;
};

// Times every event the window's thread dispatches, to tell which handlers
// hold it up. A dispatch that runs a nested event loop (a modal prompt)
// counts only up to the first event dispatched inside it.
class TimedApplication : public MirethApplication
{
public:
    using MirethApplication::MirethApplication;
    struct Dispatch
    {
        double start;
        double seconds;
        QString what;
        bool whole_redraw = false;
    };
    std::vector<Dispatch> slow;  // dispatches longer than kSlow
    static constexpr double kSlow = 0.010;
    DoubleYPlot *graph = nullptr;  // whose whole redraws are told apart

    bool notify(QObject *receiver, QEvent *event) override
    {
        // The simulator's thread dispatches events of its own.
        if (QThread::currentThread() != thread())
            return MirethApplication::notify(receiver, event);
        if (!m_stack.empty() && !m_stack.back().nested) {
            m_stack.back().nested = true;
            note(m_stack.back(), now());
        }
        // The class is taken now: a handler may delete its receiver.
        m_stack.push_back({now(), receiver->metaObject()->className(), event->type(), false,
                           graph ? graph->fullReplotCount() : 0});
        const bool handled = MirethApplication::notify(receiver, event);
        const Open open = m_stack.back();
        m_stack.pop_back();
        if (!open.nested)
            note(open, now());
        return handled;
    }

private:
    struct Open
    {
        double start;
        const char *receiver;
        QEvent::Type type;
        bool nested;
        int full_replots;
    };
    void note(const Open &open, double end)
    {
        if (end - open.start < kSlow)
            return;
        const bool whole = graph && graph->fullReplotCount() != open.full_replots;
        slow.push_back({open.start, end - open.start,
                        QStringLiteral("%1 event %2%3")
                            .arg(QString::fromLatin1(open.receiver))
                            .arg(int(open.type))
                            .arg(whole ? QStringLiteral(", whole plot redrawn") : QString()),
                        whole});
    }
    std::vector<Open> m_stack;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

QString figures(const std::vector<double> &late_ms)
{
    return QStringLiteral("median %1 ms, p99 %2 ms, max %3 ms (%4 probes)")
        .arg(percentile(late_ms, 0.5), 0, 'f', 1)
        .arg(percentile(late_ms, 0.99), 0, 'f', 1)
        .arg(late_ms.empty() ? 0.0 : *std::max_element(late_ms.begin(), late_ms.end()), 0, 'f', 1)
        .arg(late_ms.size());
}

}  // namespace

int main(int argc, char *argv[])
{
    int points = kDefaultPoints;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        bool number = false;
        const int value = arg.toInt(&number);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!number || value < 2 || i > 1) {
            std::fprintf(stderr, "bench-gui-latency: %s is not understood\n%s", arg.constData(), kUsage);
            return 2;
        }
        points = value;
    }

    QTemporaryDir home;
    bench::useHome(home, kSimAddress);
    TimedApplication app(argc, argv);
    applyIdentity(app);
    QFile style(QStringLiteral(":/kestova-stylesheet"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));
    app.setQuitOnLastWindowClosed(false);

    smusim::SimOptions options;
    options.address = QString::fromLatin1(kSimAddress);
    options.tcp = false;
    options.udp = false;
    options.sample_rate = 0.0;
    options.pty_link = home.filePath(QStringLiteral("smu"));
    smusim::SmuSimulator sim(options);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "bench-gui-latency: simulator: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("MIRETH_SERIAL_PORTS", QFile::encodeName(sim.ptyPath()));

    auto *window = new MainWindow;
    MainView *view = window->main_view;
    if (!bench::setUpRun(window, sim.ptyPath(), points, home.filePath(QStringLiteral("data"))))
        return 1;
    bench::answerPixelPrompts(window);

    DoubleYPlot *graph = view->plot_widget->getGraph();
    app.graph = graph;
    PaintWatch watch(graph);
    graph->installEventFilter(&watch);
    Probe probe;
    std::atomic<bool> probing{true};
    std::thread poster([&probe, &probing] {
        auto next = std::chrono::steady_clock::now();
        while (probing.load()) {
            next += kProbeInterval;
            std::this_thread::sleep_until(next);
            QCoreApplication::postEvent(&probe, new ProbeEvent(now()));
        }
    });

    double started = 0.0;
    double finished = 0.0;
    double idle = 0.0;
    QTimer idle_poll;
    QObject::connect(&idle_poll, &QTimer::timeout, &app, [&] {
        const double t = now();
        const bool quiet = (t - std::max(probe.last_late, finished)) * 1e3 >= kIdleQuietMs;
        if ((quiet && window->iv_presenter->run_recorder->writer()->waitIdle(0)) || (t - finished) * 1e3 > kIdleMaxMs) {
            idle = quiet ? std::max(probe.last_late, finished) : 0.0;
            QCoreApplication::exit(0);
        }
    });
    QObject::connect(window->iv_presenter, &MainPresenter::finish_signal, &app, [&] {
        if (finished == 0.0) {
            finished = now();
            idle_poll.start(kIdlePollMs);
        }
    });
    QTimer::singleShot(0, window, [&] {
        started = now();
        view->control_widget->start_btn->click();
    });
    app.exec();
    probing = false;
    poster.join();

    // The run proper: from Start to the last reading.
    const QVector<smusim::LoggedCommand> log = sim.commandLog();
    double last_reading = 0.0;
    int readings = 0;
    for (const smusim::LoggedCommand &c : log) {
        if (c.cmd.startsWith(QStringLiteral("smu1 oneshot "))) {
            last_reading = c.t;
            ++readings;
        }
    }
    QTextStream out(stdout);
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
        QMap<QString, int> kinds;
        for (const smusim::LoggedCommand &c : log)
            ++kinds[c.cmd.section(QLatin1Char(' '), 0, 1)];
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            out << "  " << it.key() << ": " << it.value() << "\n";
        for (int i = 0; i + 1 < log.size() && i < 60; ++i)
            out << QStringLiteral("  %1 ms %2\n").arg((log[i].t - log[0].t) * 1e3, 0, 'f', 1).arg(log[i].cmd.trimmed());
    }
    const QList<QCPCurve *> curves = graph->main_view->curves();
    const int measured = readings / 2 / kPixels;  // each step is read twice
    int drawn = 0;
    for (const QCPCurve *curve : curves)
        drawn += curve->dataCount() == measured ? 1 : 0;
    const int secondary = graph->right_axis->curves().size();
    out << QStringLiteral("run: %1 pixels x %2 points (%3 drawn whole, %4 secondary curves), %5 readings in %6 s\n")
               .arg(kPixels)
               .arg(measured)
               .arg(drawn)
               .arg(secondary)
               .arg(readings)
               .arg(last_reading - started, 0, 'f', 1);
    std::vector<double> during;
    std::vector<std::vector<double>> quarters(4);
    std::vector<double> after;
    for (const Sample &s : probe.samples) {
        if (s.posted >= started && s.posted <= last_reading) {
            during.push_back(s.late * 1e3);
            const int q = std::min(3, static_cast<int>(4 * (s.posted - started) / (last_reading - started)));
            quarters[q].push_back(s.late * 1e3);
        } else if (s.posted > last_reading) {
            after.push_back(s.late * 1e3);
        }
    }
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
        std::vector<Sample> worst;
        for (const Sample &s : probe.samples) {
            if (s.posted >= started && s.posted <= last_reading)
                worst.push_back(s);
        }
        std::sort(worst.begin(), worst.end(), [](const Sample &a, const Sample &b) { return a.late > b.late; });
        for (size_t i = 0; i < std::min<size_t>(15, worst.size()); ++i)
            out << QStringLiteral("  %1 ms late, posted %2 s after Start\n")
                       .arg(worst[i].late * 1e3, 0, 'f', 1)
                       .arg(worst[i].posted - started, 0, 'f', 3);
        for (const Sample &s : probe.samples) {
            if (s.posted > last_reading && s.late > kIdleLateMs / 1e3)
                out << QStringLiteral("  after the run: %1 ms late, posted %2 ms after the last reading\n")
                           .arg(s.late * 1e3, 0, 'f', 1)
                           .arg((s.posted - last_reading) * 1e3, 0, 'f', 0);
        }
    }
    // The slowest dispatches, during the run and after it.
    std::vector<TimedApplication::Dispatch> slow = app.slow;
    std::sort(slow.begin(), slow.end(), [](const auto &a, const auto &b) { return a.seconds > b.seconds; });
    out << QStringLiteral("dispatches over %1 ms: %2 during the run, %3 after\n")
               .arg(TimedApplication::kSlow * 1e3, 0, 'f', 0)
               .arg(std::count_if(slow.begin(), slow.end(), [&](const auto &d) { return d.start <= last_reading; }))
               .arg(std::count_if(slow.begin(), slow.end(), [&](const auto &d) { return d.start > last_reading; }));
    for (size_t i = 0; i < std::min<size_t>(12, slow.size()); ++i)
        out << QStringLiteral("  %1 ms %2 s after Start: %3\n")
                   .arg(slow[i].seconds * 1e3, 0, 'f', 1)
                   .arg(slow[i].start - started, 0, 'f', 3)
                   .arg(slow[i].what);
    out << QStringLiteral("whole plot redrawn %1 times\n").arg(graph->fullReplotCount());
    out << "lateness during the run: " << figures(during) << "\n";
    for (int q = 0; q < 4; ++q)
        out << "  quarter " << q + 1 << ": " << figures(quarters[q]) << "\n";
    const double shown = watch.lastCurveShown(kPixels, measured);
    out << QStringLiteral("last curve on screen %1 ms after the last reading\n")
               .arg(shown > 0.0 ? (shown - last_reading) * 1e3 : -1.0, 0, 'f', 1);
    out << "after the run, until idle: " << figures(after) << "\n";

    // The window's work after the run, each long dispatch named by what it
    // did: commands of the search reached the simulator, data files were
    // written, or the whole plot was redrawn.
    QVector<QPair<double, QString>> file_times;
    const QDir data_dir(home.filePath(QStringLiteral("data")));
    for (const QFileInfo &file : data_dir.entryInfoList(QDir::Files))
        file_times << qMakePair(file.lastModified().toMSecsSinceEpoch() / 1e3, file.fileName());
    const double wall_offset = QDateTime::currentMSecsSinceEpoch() / 1e3 - now();  // wall clock minus the probe's
    const auto searched = [&log](double from, double to) {
        return std::any_of(log.cbegin(), log.cend(), [&](const smusim::LoggedCommand &c) {
            return c.t >= from && c.t <= to && c.cmd.startsWith(QStringLiteral("product id"));
        });
    };
    const auto saved = [&](double from, double to) {
        return std::any_of(file_times.cbegin(), file_times.cend(), [&](const QPair<double, QString> &f) {
            const double t = f.first - wall_offset;
            return t >= from - 0.002 && t <= to + 0.002;  // file times are kept to the millisecond
        });
    };
    // The window's thread was held wherever probes came late: the spans
    // they cover, merged, are shared out among the named work. A dispatch
    // that wrote data files is the save, one that redrew the whole plot the
    // redraw; the rest of a span in which the search's first command reached
    // the simulator is the search (it may dispatch events of its own, so its
    // own dispatch is not always seen whole).
    struct Span
    {
        double from;
        double to;
    };
    std::vector<Span> held;
    for (const Sample &sample : probe.samples) {
        if (sample.posted <= last_reading || sample.late * 1e3 <= kIdleLateMs)
            continue;
        const double to = sample.posted + sample.late;
        if (!held.empty() && sample.posted <= held.back().to)
            held.back().to = std::max(held.back().to, to);
        else
            held.push_back({sample.posted, to});
    }
    QMap<QString, double> named_ms;
    QStringList after_lines;
    QStringList missed;
    double busy_ms = 0.0;
    for (const Span &span : held) {
        double rest_ms = (span.to - span.from) * 1e3;
        busy_ms += rest_ms;
        QStringList parts;
        for (const TimedApplication::Dispatch &d : app.slow) {
            const double from = std::max(span.from, d.start);
            const double to = std::min(span.to, d.start + d.seconds);
            if (to <= from)
                continue;
            const QString name = saved(d.start, d.start + d.seconds) ? QStringLiteral("save")
                                 : d.whole_redraw ? QStringLiteral("redraw fitting the whole run")
                                                  : QString();
            if (name.isEmpty())
                continue;
            named_ms[name] += (to - from) * 1e3;
            rest_ms -= (to - from) * 1e3;
            parts << QStringLiteral("%1 %2 ms").arg(name).arg((to - from) * 1e3, 0, 'f', 1);
        }
        const QString rest = searched(span.from, span.to) ? QStringLiteral("instrument search") : QStringLiteral("other");
        if (rest_ms > 0.5) {
            named_ms[rest] += rest_ms;
            parts << QStringLiteral("%1 %2 ms").arg(rest).arg(rest_ms, 0, 'f', 1);
            if (rest == QLatin1String("other") && rest_ms >= kAfterRunMaxMs)
                missed << QStringLiteral("after the run the window was held %1 ms by other work (goal < %2 ms)")
                              .arg(rest_ms, 0, 'f', 1)
                              .arg(kAfterRunMaxMs, 0, 'f', 0);
        }
        after_lines << QStringLiteral("    held %1 ms from %2 ms after the last reading: %3")
                           .arg((span.to - span.from) * 1e3, 0, 'f', 1)
                           .arg((span.from - last_reading) * 1e3, 0, 'f', 0)
                           .arg(parts.join(QStringLiteral(", ")));
    }
    // Every long dispatch after the run that is none of the named work.
    for (const TimedApplication::Dispatch &d : app.slow) {
        if (d.start <= last_reading || d.seconds * 1e3 < kAfterRunMaxMs || d.whole_redraw
            || saved(d.start, d.start + d.seconds) || searched(d.start, d.start + d.seconds))
            continue;
        missed << QStringLiteral("after the run %1 took %2 ms (goal < %3 ms)")
                      .arg(d.what)
                      .arg(d.seconds * 1e3, 0, 'f', 1)
                      .arg(kAfterRunMaxMs, 0, 'f', 0);
    }
    out << QStringLiteral("after the run: the window held %1 ms in all, idle %2 ms after the last reading\n")
               .arg(busy_ms, 0, 'f', 1)
               .arg(idle > 0.0 ? (idle - last_reading) * 1e3 : -1.0, 0, 'f', 0);
    for (auto it = named_ms.cbegin(); it != named_ms.cend(); ++it)
        out << QStringLiteral("  %1: %2 ms (%3 %)\n")
                   .arg(it.key())
                   .arg(it.value(), 0, 'f', 1)
                   .arg(busy_ms > 0.0 ? 100.0 * it.value() / busy_ms : 0.0, 0, 'f', 0);
    for (const QString &line : after_lines)
        out << line << "\n";

    const double p99 = percentile(during, 0.99);
    const double max = during.empty() ? 0.0 : *std::max_element(during.begin(), during.end());
    if (p99 >= kRunP99Ms)
        missed << QStringLiteral("during the run p99 %1 ms (goal < %2 ms)").arg(p99, 0, 'f', 1).arg(kRunP99Ms, 0, 'f', 0);
    if (max >= kRunMaxMs)
        missed << QStringLiteral("during the run max %1 ms (goal < %2 ms)").arg(max, 0, 'f', 1).arg(kRunMaxMs, 0, 'f', 0);
    if (drawn != kPixels || secondary != kPixels)
        missed << QStringLiteral("%1 of %2 curves drawn whole, %3 secondary").arg(drawn).arg(kPixels).arg(secondary);
    if (idle <= 0.0)
        missed << QStringLiteral("the window was not idle within %1 s of the run's end").arg(kIdleMaxMs / 1000);
    for (const QString &line : missed)
        out << "goal missed: " << line << "\n";
    out.flush();

    delete window;
    sim.stop();
    return missed.isEmpty() ? 0 : 1;
}
