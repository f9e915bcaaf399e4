// bench-history-window: the History window on a history of many runs (the
// file bench-history fills: 12 pixels x 201 points each). Measures, with the
// window's own presenter and a queries thread as the application has them:
//   - opening: building and showing the window, until the newest page and
//     the count of runs are on screen;
//   - filters: label text, a month, an instrument, all three, a label no run
//     has: from the change until the list shows the answer;
//   - scrolling: the next page, from the table's request to its rows;
//   - recording one 12-pixel x 2,001-point run with the window open: from the
//     hand-over until the window lists it.
// For each, the wall time (median, longest, first of --repeat tries), the
// longest time the window's thread went without handling events (a timer
// that should fire every millisecond notes each gap; on a loaded machine the
// gap also holds the waits for a processor), and the longest processor time
// the window's thread spent on one event: what this program holds it for.
//
//   bench-history-window [--folder DIR] [--runs N] [--repeat N]
//
// DIR holds Runs.sqlite; `bench-history --folder DIR --runs N` makes it.
// Budgets: opening and a filter 200 ms (median); the window's thread 16 ms
// of processor time for any one event once the window is built. The exit status is 1 when a budget is exceeded, 2 on a failure.
#include "history/HistoryStore.h"
#include "models/ResultRecord.h"
#include "presenters/HistoryPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/DataSaver.h"
#include "views/HistoryRunModel.h"
#include "views/HistoryView.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double kOpenBudgetMs = 200.0;
constexpr double kFrameBudgetMs = 16.0;
constexpr int kWaitMs = 60000;
constexpr int kRecordedPoints = 2001;
constexpr int kPixels = 12;

qint64 threadCpuNs()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME &t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) * 100;
#else
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
}

// Notes the processor time of the longest event the window's thread handles.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        const qint64 start = threadCpuNs();
        const bool done = QApplication::notify(receiver, event);
        longest_event_ns = std::max(longest_event_ns, threadCpuNs() - start);
        --m_depth;
        return done;
    }
    qint64 longest_event_ns = 0;

private:
    int m_depth = 0;
};

TimedApplication *g_app = nullptr;

// The longest stretch the event loop of this thread went without handling
// a timer that is due every millisecond.
class FrameWatch : public QObject
{
public:
    FrameWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest gap, in ms, less the timer's own period.
    double stop()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        return std::max(0.0, m_longest / 1e6 - 1.0);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

struct Tries
{
    QVector<double> wall;
    QVector<double> frame;
    QVector<double> cpu;
};

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One try: `act` starts it (on the window's thread, counted), `done` says
// when the window shows the outcome.
bool measure(Tries &tries, FrameWatch &watch, const std::function<void()> &act, const std::function<bool()> &done)
{
    watch.start();
    g_app->longest_event_ns = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 cpu_start = threadCpuNs();
    act();
    const qint64 act_ns = threadCpuNs() - cpu_start;
    if (!waitFor(done))
        return false;
    tries.wall << clock.nsecsElapsed() / 1e6;
    tries.frame << watch.stop();
    tries.cpu << std::max(act_ns, g_app->longest_event_ns) / 1e6;
    return true;
}

// `frame_budget`: whether the 16 ms hold applies (not to building the window).
bool report(const QString &what, Tries tries, double budget_ms, bool frame_budget = true)
{
    const double first = tries.wall.first();
    std::sort(tries.wall.begin(), tries.wall.end());
    const double median = tries.wall[tries.wall.size() / 2];
    const double frame = *std::max_element(tries.frame.begin(), tries.frame.end());
    std::sort(tries.cpu.begin(), tries.cpu.end());
    const double cpu = tries.cpu[tries.cpu.size() / 2];
    const bool within = (budget_ms <= 0.0 || median <= budget_ms) && (!frame_budget || cpu <= kFrameBudgetMs);
    std::printf("  %-44s median %6.1f  longest %6.1f  first %6.1f ms | window thread: gap %5.1f, one event %5.1f"
                " ms cpu%s\n",
                qPrintable(what), median, tries.wall.last(), first, frame, cpu, within ? "" : "  EXCEEDED");
    return within;
}

ResultRecord longRun()
{
    ResultRecord result;
    for (int p = 1; p <= kPixels; ++p) {
        PointLists lists(false);
        for (int k = 0; k < kRecordedPoints; ++k) {
            const double v = 1.2 * k / (kRecordedPoints - 1);
            lists.append(v, -0.02 + 1e-10 * (std::exp(v / 0.05) - 1.0), 0.0);
        }
        result.set(p, lists);
    }
    return result;
}

}  // namespace

int main(int argc, char *argv[])
{
    TimedApplication app(argc, argv);
    g_app = &app;
    QString folder = QDir::current().filePath(QStringLiteral("bench-history"));
    qint64 runs = 100000;
    int repeat = 9;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = qMax(1, args[i + 1].toInt());
    }
    const QString path = QDir(folder).filePath(QStringLiteral("Runs.sqlite"));
    {
        HistoryStore store(HistoryLocation::local(path));
        const qint64 present = store.open() ? store.count(HistoryFilter()) : -1;
        if (present < runs) {
            std::fprintf(stderr, "%s holds %lld runs; bench-history --folder %s --runs %lld makes it.\n",
                         qPrintable(path), present, qPrintable(folder), runs);
            return 2;
        }
        std::printf("History: %lld runs in %s\n\n", present, qPrintable(path));
    }

    FrameWatch watch;
    bool within = true;
    bool failed = false;

    // Opening, each try a new window and a new connection.
    Tries opening;
    for (int i = 0; i < repeat && !failed; ++i) {
        std::unique_ptr<HistoryView> view;
        std::unique_ptr<HistoryPresenter> presenter;
        bool listed = false;
        failed = !measure(
            opening, watch,
            [&] {
                view = std::make_unique<HistoryView>();
                presenter = std::make_unique<HistoryPresenter>(view.get(), HistoryLocation::local(path), path);
                QObject::connect(presenter.get(), &HistoryPresenter::listed_signal, [&listed] { listed = true; });
                presenter->show();
            },
            [&] { return listed; });
        presenter.reset();
    }
    if (failed)
        return 2;
    within &= report(QStringLiteral("opening: window, count, newest page"), opening, kOpenBudgetMs, false);

    HistoryView view;
    HistoryPresenter presenter(&view, HistoryLocation::local(path), path);
    qint64 total = -1;
    QObject::connect(&presenter, &HistoryPresenter::listed_signal, [&total](qint64 n) { total = n; });
    presenter.show();
    if (!waitFor([&] { return total >= 0; }))
        return 2;

    struct Filter
    {
        const char *name;
        QString label;
        QDate since;
        QDate until;
        QString instrument;
    };
    const QVector<Filter> filters{
        {"label text", QStringLiteral("cigs batch 12"), {}, {}, {}},
        {"one month", {}, QDate(2023, 3, 1), QDate(2023, 3, 31), {}},
        {"instrument", {}, {}, {}, QStringLiteral("192.168.0.42")},
        {"label, month and instrument", QStringLiteral("tandem"), QDate(2023, 3, 1), QDate(2023, 3, 31),
         QStringLiteral("com7")},
        {"label that no run has", QStringLiteral("no such label"), {}, {}, {}},
    };
    const auto setFilter = [&view](const Filter &f) {
        const QSignalBlocker a(view.label_edit), b(view.since_check), c(view.until_check), d(view.since_edit),
            e(view.until_edit), g(view.instrument_box);
        view.label_edit->setText(f.label);
        view.since_check->setChecked(f.since.isValid());
        view.until_check->setChecked(f.until.isValid());
        if (f.since.isValid())
            view.since_edit->setDate(f.since);
        if (f.until.isValid())
            view.until_edit->setDate(f.until);
        view.instrument_box->setEditText(f.instrument);
    };
    for (const Filter &f : filters) {
        Tries tries;
        for (int i = 0; i < repeat && !failed; ++i) {
            setFilter(Filter{"none", {}, {}, {}, {}});
            total = -1;
            presenter.applyFilter();
            failed = !waitFor([&] { return total >= 0; });
            setFilter(f);
            total = -1;
            failed = failed || !measure(tries, watch, [&] { presenter.applyFilter(); }, [&] { return total >= 0; });
        }
        if (failed)
            return 2;
        within &= report(QStringLiteral("filter: %1 (%2 runs)").arg(QLatin1String(f.name)).arg(total), tries,
                         kOpenBudgetMs);
    }

    setFilter(Filter{"none", {}, {}, {}, {}});
    total = -1;
    presenter.applyFilter();
    waitFor([&] { return total >= 0; });
    Tries scrolling;
    for (int i = 0; i < repeat && !failed; ++i) {
        const int before = view.run_model->rowCount();
        failed = !measure(scrolling, watch, [&] { view.run_model->fetchMore(QModelIndex()); },
                          [&] { return view.run_model->rowCount() > before; });
    }
    if (failed)
        return 2;
    within &= report(QStringLiteral("scrolling: the next %1 runs").arg(HistoryPresenter::kPage), scrolling, 0.0);

    // A long run saved while the window is open: the window lists it.
    QTemporaryDir saved_in;
    RunRecorder recorder(HistoryLocation::local(path), path);
    QObject::connect(&recorder, &RunRecorder::recorded_signal, &presenter, &HistoryPresenter::refresh);
    const ResultRecord result = longRun();
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("save_directory"), saved_in.path());
    Tries recording;
    QStringList added;
    for (int i = 0; i < repeat && !failed; ++i) {
        saving.set(QStringLiteral("device_name"), QStringLiteral("Bench long run %1").arg(i));
        record.setSection(QStringLiteral("SAVING"), saving);
        const DataSaver::Report files = DataSaver::saveData(DataSaver::resultColumns(result), record, saving, {});
        QString recorded;
        const auto got = QObject::connect(&recorder, &RunRecorder::recorded_signal,
                                          [&recorded](const QString &id) { recorded = id; });
        total = -1;
        failed = !measure(
            recording, watch,
            [&] {
                recorder.runStarted(QStringLiteral("127.0.0.1"));
                recorder.runEnded(RunState::Completed);
                recorder.recordSaved(result, record, saving, {}, files.written_files);
            },
            [&] { return !recorded.isEmpty() && total >= 0; });
        QObject::disconnect(got);
        added << recorded;
    }
    {
        HistoryStore store(HistoryLocation::local(path));
        if (store.open())
            store.remove(added);
    }
    if (failed)
        return 2;
    within &= report(QStringLiteral("recording 12 x 2,001 points, window open"), recording, 0.0);
    std::printf("\n%s\n", within ? "Within the budgets." : "A budget was EXCEEDED.");
    return within ? 0 : 1;
}
