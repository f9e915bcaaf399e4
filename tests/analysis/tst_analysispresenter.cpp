// The analysis presenter with the real main view (offscreen), the real engine
// on a pooled worker and the simulator in-process (127.0.0.104, 127.0.0.105):
// the results table filled as each pixel finishes, the progress shown while
// a run measures and its estimate, the ANALYSIS settings and the remembered
// log view. A small harness does what the main presenter does with a run.
//
// With MIRETH_ANALYSIS_SCREENSHOTS set to a folder, a twelve-pixel run is
// shown in a main window of the minimum size and grabbed with and without
// the log view.
#include "SmuSimulator.h"

#include "models/IVMeasurement.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/ProgressPresenter.h"
#include "util/FileFunctions.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "util/ThreadWorker.h"
#include "views/ControlView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// In milliseconds, so two minutes. It bounds the polling waits for a run, which return as soon as
// their condition holds; the full time passes only when a test is about to fail.
constexpr int kRunTimeout = 120000;

// Owns one simulator and the directory that holds its link. Members are destroyed in reverse
// order, so the simulator goes first and its directory after it.
struct Sim
{
    QTemporaryDir dir;
    std::unique_ptr<smusim::SmuSimulator> sim;

    // Takes the options by value, so the caller's copy keeps its own udp and pty_link while this
    // one overrides both. A false return makes the tests skip, not fail.
    bool start(smusim::SimOptions options)
    {
        options.udp = false;
        // A link inside this object's temporary directory cannot clash with that of another
        // simulator or test process.
        options.pty_link = dir.filePath("smu");
        sim = std::make_unique<smusim::SmuSimulator>(options);
        return sim->start();
    }
    // Valid only after start(), because sim is null until then.
    QString address() const { return sim->options().pty_link; }
};

// Starts from the first-run defaults and changes what a test varies. The start voltage is left
// alone: with the default of 0 V, an end of 1 V and an increment of 0.1 V give 11 points.
SettingsRecord runRecord(const QString &address, const IntList &pixels, double end, double inc, int hysteresis,
                         int switching)
{
    SettingsRecord record = SettingsRecord::firstRun();
    // This is a copy, as are the two sections below. Without the setSection() that follows, the
    // changes would never reach the record.
    SettingsSection system = record.section("SYSTEM");
    system.set("address", address);
    system.set("i_range", 1);  // one range all along: every step costs the same
    record.setSection("SYSTEM", system);
    SettingsSection measurement = record.section("MEASUREMENT");
    measurement.set("end_v", end);
    measurement.set("inc_v", inc);
    measurement.set("hysteresis", hysteresis);
    record.setSection("MEASUREMENT", measurement);
    SettingsSection device = record.section("DEVICE");
    device.set("switching", switching);
    device.set("pixel_list", pixels);
    record.setSection("DEVICE", device);
    return record;
}

// What the main presenter does with a run: a worker for the engine, the
// plot fed from its notifications, switching prompts confirmed at once, and
// the analysis presenter handed the run.
class Harness : public QObject
{
public:
    // The two presenters get the view here, so the member order below matters: the view has to be
    // built before them.
    Harness() : plot(view.plot_widget, this), analysis(&view, this)
    {
        // One thread, because each run uses the same engine. A second run would wait in the pool
        // instead of measuring alongside the first.
        pool.setMaxThreadCount(1);
        // The prompt to connect a pixel is answered as soon as it shows; the
        // time it was open is kept.
        connect(view.pixel_switch_dialog, &QMessageBox::finished, this, [this] {
            // Runs during the click made by the timer below, while prompt_clock is still valid.
            waited += prompt_clock.nsecsElapsed() / 1e9;
            engine.setSwitchClicked();
        });
        // A prompt is answered over two ticks: the first that sees the dialog starts the clock,
        // the next one clicks OK. About 5 ms of each prompt is therefore counted in waited.
        answer.setInterval(5);
        connect(&answer, &QTimer::timeout, this, [this] {
            if (view.pixel_switch_dialog->isVisible() && !prompt_clock.isValid()) {
                prompt_clock.start();
            } else if (view.pixel_switch_dialog->isVisible()) {
                // The click closes the dialog and emits finished before it returns, and that slot
                // reads prompt_clock. Invalidating the clock first would spoil the reading; not
                // invalidating it would keep the next prompt from being timed afresh.
                view.pixel_switch_dialog->button(QMessageBox::Ok)->click();
                prompt_clock.invalidate();
            }
        });
        answer.start();
    }
    // The worker holds a plain pointer to engine, so it must have ended before the members are
    // destroyed. The stop request keeps a test that fails early from waiting for the rest of its
    // run.
    ~Harness() override
    {
        engine.setStop();
        pool.waitForDone();
    }

    // Makes the connections before the worker is queued, so that no early notification is lost.
    // The returned signals let a test add slots of its own, which are then called after the ones
    // connected here.
    WorkerSignals *start(const SettingsRecord &record)
    {
        // Cleared here so that a wait on it refers to this run and not to one before it.
        finished = false;
        plot.resetPlot(record.section("DEVICE").toIntList("pixel_list"), false);
        IVMeasurement *model = &engine;
        // The body runs on the pool's thread. It captures its own copy of the record, and the
        // engine by pointer, which the destructor's wait keeps valid. Points travel as a QVariant
        // and are unpacked again in the slot below.
        auto *worker = new Worker([model, record](const WorkerCallbacks &cb) {
            const auto [result, completed] = model->measureRunner(
                record, cb.message_callback,
                [&cb](const PointLists &points) { cb.data_callback(QVariant::fromValue(points)); },
                cb.switch_callback, cb.next_callback);
            return WorkerOutcome{QVariant::fromValue(result), completed};
        });
        // Fetched before the pool receives the worker, which it may delete once the run is over.
        WorkerSignals *s = worker->getSignals();
        // Queued, as are the connections below: the signals come from the pool's thread, while the
        // slots touch widgets and have to run in the GUI thread's event loop.
        connect(s, &WorkerSignals::next_signal, &plot, &PlotPresenter::addCurve, Qt::QueuedConnection);
        connect(s, &WorkerSignals::meas_data_signal, this,
                [this](const QVariant &points) { plot.queueActivePlot(points.value<PointLists>()); },
                Qt::QueuedConnection);
        connect(s, &WorkerSignals::switch_signal, this, [this](int pixel) { view.showSwitchDialog(pixel); },
                Qt::QueuedConnection);
        // Queued like the data, and posted events keep their order. When finished turns true, the
        // slots above have therefore handled what the worker emitted earlier.
        connect(s, &WorkerSignals::finished_signal, this, [this] { finished = true; }, Qt::QueuedConnection);
        // Has to precede pool.start(), so that the presenter is listening before the first pixel
        // begins.
        analysis.runStarted(record, s);
        pool.start(worker);
        return s;
    }

    QString header(int c) const { return view.results_widget->table->horizontalHeaderItem(c)->text(); }

    // Reads the cells from top to bottom. It expects an item in each cell: a figure that is absent
    // must show as kMissing, not as an empty place in the table.
    QStringList column(int c) const
    {
        QStringList out;
        for (int row = 0; row < view.results_widget->table->rowCount(); ++row)
            out << view.results_widget->table->item(row, c)->text();
        return out;
    }

    // Declared before the presenters that point to it, so it is built before them and destroyed
    // after them.
    MainView view;
    IVMeasurement engine;
    QThreadPool pool;
    PlotPresenter plot;
    AnalysisPresenter analysis;
    bool finished = false;
    QTimer answer;
    // Valid only while a prompt is open and seen by the timer; its validity is also what tells the
    // timer's first tick from its second.
    QElapsedTimer prompt_clock;
    double waited = 0.0;  // seconds the prompts were open
};

QStringList repeated(const QString &text, int n)
{
    QStringList out;
    for (int k = 0; k < n; ++k)
        out << text;
    return out;
}

// Evenly spaced values from 0 to `to`, both included: ramp(1.0, 11) steps by 0.1. Needs n of at
// least 2, since n - 1 is the divisor.
QVector<double> ramp(double to, int n)
{
    QVector<double> v;
    for (int k = 0; k < n; ++k)
        v << to * k / (n - 1);
    return v;
}

// The hand-made cell of the figures' tests: -10 mA at 0 V, 4.8 mW at best.
PointLists handMadeCell()
{
    // The current goes from -2 mA at 0.8 V to 2 mA at 0.9 V, so Voc is 0.85 V and the slope there
    // 25 ohm. The power peaks at 0.6 V x 8 mA = 4.8 mW, against 4.5 mW and 4.2 mW at its
    // neighbours. Near 0 V, 0.1 mA for each 0.1 V is 1 kOhm.
    const QVector<double> v{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    const QVector<double> i{-10e-3, -9.9e-3, -9.8e-3, -9.7e-3, -9.6e-3, -9e-3, -8e-3, -6e-3, -2e-3, 2e-3, 6e-3};
    PointLists lists;
    for (int k = 0; k < v.size(); ++k)
        lists.append(v[k], i[k]);
    return lists;
}

}  // namespace

// QtTest runs the slots in the order declared, and each _data slot supplies the rows of the test
// named like it. Only two tests measure with the simulator; the others hand the presenter
// ready-made results or signals, and so need no instrument.
class TestAnalysisPresenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void planOfARun_data();
    void planOfARun();
    void runShowsProgressAndFillsTableAsPixelsFinish();
    void areaAndIrradianceUpdateTheTable();
    void vocBeyondTheSweepIsSaidInTheTip();
    void tableLeavesOutPointsWithoutAReading_data();
    void tableLeavesOutPointsWithoutAReading();
    void analysisSettingsFromProfiles_data();
    void analysisSettingsFromProfiles();
    void logViewIsRememberedBesideTheWindowState();
    void twelvePixelRunOnScreen();
};

// Runs once before the tests; if the stylesheet cannot be opened, QtTest runs none of them.
void TestAnalysisPresenter::initTestCase()
{
    // A QSettings made without arguments finds its store by these two names, so they must be set
    // before the first view or presenter exists.
    QCoreApplication::setOrganizationName("Kestova");
    QCoreApplication::setApplicationName("Mireth");
    KestovaRC::qInitResources();
    QFile sheet(":/kestova-stylesheet");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void TestAnalysisPresenter::planOfARun_data()
{
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("inc");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("points");
    // Ten steps of 0.1 V and the starting point: 11 points.
    QTest::newRow("0 to 1 V by 0.1 V") << 1.0 << 0.1 << 0 << 3 << 11;
    // The turning point is measured once, so the way back adds 10 points to 11.
    QTest::newRow("and back") << 1.0 << 0.1 << 1 << 3 << 21;
    // Only the size of the increment counts: 0, 0.25, 0.5, 0.75 and 1 V.
    QTest::newRow("increment of the wrong sign") << 1.0 << -0.25 << 0 << 3 << 5;
    // What the engine refuses is not planned.
    QTest::newRow("zero increment") << 1.0 << 0.0 << 0 << 0 << 0;
    // The sweep starts at 0 V, so an end of 0 V leaves nothing to sweep.
    QTest::newRow("equal voltages") << 0.0 << 0.1 << 0 << 0 << 0;
    // 10 V in steps of 1 nV would be ten thousand million steps, more than a 32-bit int can hold.
    QTest::newRow("far too many points") << 10.0 << 1e-9 << 0 << 0 << 0;
}

void TestAnalysisPresenter::planOfARun()
{
    QFETCH(double, end);
    QFETCH(double, inc);
    QFETCH(int, hysteresis);
    QFETCH(int, pixels);
    QFETCH(int, points);
    const RunProgress plan = ProgressPresenter::planFor(runRecord("127.0.0.1", {1, 2, 3}, end, inc, hysteresis, 0));
    // A refused plan has no pixels either: 0 is expected although the record lists three.
    QCOMPARE(plan.pixelCount(), pixels);
    QCOMPARE(plan.pointsPerPixel(), points);
}

void TestAnalysisPresenter::runShowsProgressAndFillsTableAsPixelsFinish()
{
    smusim::SimOptions options;
    options.address = "127.0.0.104";
    options.board = false;  // every pixel is the one cell wired by hand
    options.sample_rate = 204800.0;  // 20 ms a reading at the default 4096 samples
    Sim sim;
    // A machine that cannot host the simulator reports a skip, so a failure here always concerns
    // the presenter or the engine.
    if (!sim.start(options))
        QSKIP("the simulator could not start here");

    Harness h;
    // isVisible() is true only when the parents are shown too, so the checks below mean something
    // only once the view is on screen.
    h.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.view));
    QVERIFY(!h.view.control_widget->progress_widget->isVisible());
    QVERIFY(!h.view.results_widget->isVisible());

    // Four pixels of 0 V to 1 V and back by 0.1 V: 21 points each.
    const SettingsRecord record = runRecord(sim.address(), {1, 2, 3, 4}, 1.0, 0.1, 1, 1);
    WorkerSignals *s = h.start(record);
    // No event has been processed since start(), so the progress has to appear within that call.
    QVERIFY(h.view.control_widget->progress_widget->isVisible());
    QCOMPARE(h.analysis.progress_presenter->progress().totalSteps(), 4 * 21);

    // At each pixel's start the pixels before it are in the table, two lines each.
    QVector<int> rows_at_start;
    QStringList pixel_texts;
    // Connected after start() made its connections, so for the same notification this slot runs
    // after theirs and sees the label already moved on to the new pixel.
    connect(s, &WorkerSignals::next_signal, this, [&] {
        rows_at_start << h.view.results_widget->table->rowCount();
        pixel_texts << h.view.control_widget->pixel_label->text();
    }, Qt::QueuedConnection);

    // The estimate once a quarter of the run is measured, against the
    // measuring time it then took (the prompts left out).
    QElapsedTimer clock;
    clock.start();
    // Negative means not taken yet. It also makes the final check fail if the run never got past
    // its first quarter.
    double estimate = -1.0;
    double quarter_at = 0.0;
    double waited_at_quarter = 0.0;
    double last_point_at = 0.0;
    // Gathered here and verified after the run, because a QVERIFY inside the lambda would leave
    // only the lambda, not the test.
    bool bar_follows = true;
    connect(s, &WorkerSignals::meas_data_signal, this, [&] {
        const RunProgress &p = h.analysis.progress_presenter->progress();
        last_point_at = clock.nsecsElapsed() / 1e9;
        bar_follows = bar_follows && h.view.control_widget->progress_bar->value() == p.doneSteps();
        // A quarter of 84 steps is 21, exactly the first pixel, so the estimate is taken from the
        // 22nd step on, once a change of pixel has been met.
        if (estimate < 0.0 && p.doneSteps() > p.totalSteps() / 4) {
            estimate = p.secondsLeft();
            // Both are noted at the same moment as the estimate, so that only time and prompts
            // after it are set against it.
            quarter_at = last_point_at;
            waited_at_quarter = h.waited;
        }
    }, Qt::QueuedConnection);

    QTRY_VERIFY_WITH_TIMEOUT(h.finished, kRunTimeout);
    QVERIFY(bar_follows);
    QCOMPARE(rows_at_start, QVector<int>({0, 2, 4, 6}));
    QCOMPARE(pixel_texts, QStringList({"Pixel 1 of 4", "Pixel 2 of 4", "Pixel 3 of 4", "Pixel 4 of 4"}));
    // With the quarter at 0.6 s, the last point at 2.4 s and 0.02 s of prompts between them, the
    // run took 1.78 s more.
    const double actual = last_point_at - quarter_at - (h.waited - waited_at_quarter);
    qInfo("time left after a quarter: estimated %.2f s, took %.2f s", estimate, actual);
    QVERIFY2(estimate > 0.0 && qAbs(estimate - actual) <= 0.1 * actual,
             qPrintable(QString("estimated %1 s, took %2 s").arg(estimate).arg(actual)));

    // Polled separately, since the progress may still be showing at the moment finished turns
    // true.
    QTRY_VERIFY_WITH_TIMEOUT(!h.view.control_widget->progress_widget->isVisible(), kRunTimeout);
    QVERIFY(h.view.results_widget->isVisible());
    QCOMPARE(h.column(0), QStringList({"1", "1", "2", "2", "3", "3", "4", "4"}));
    QCOMPARE(h.column(1), QStringList({"Forward", "Reverse", "Forward", "Reverse", "Forward", "Reverse", "Forward",
                                       "Reverse"}));
    // A lit cell: every figure but those that need the area.
    const FiguresOfMerit f = h.analysis.rows().at(0).figures(h.view.results_widget->conditions());
    // The figures are optionals, so this asks whether each is present, not whether it differs from
    // 0.
    QVERIFY(f.isc && f.voc && f.pmax && f.fill_factor && f.rs && f.rsh);
    // Accepts V with or without a prefix, as the simulated cell's voltage is not fixed here.
    QVERIFY(h.header(3).endsWith("V)"));
    QCOMPARE(h.column(10), repeated(ResultsTableView::kMissing, 8));  // no area entered
    QCOMPARE(h.column(11), repeated(ResultsTableView::kMissing, 8));
}

// Shows a finished result without a run, then changes the two boxes and expects the dependent
// columns to follow at once, without another showResult().
void TestAnalysisPresenter::areaAndIrradianceUpdateTheTable()
{
    Harness h;
    ResultRecord result;
    // Pixels 2 and 5, so that a table numbering its lines by position would be noticed.
    result.set(2, handMadeCell());
    PointLists dark;
    // A straight 1 kOhm through the origin: no current at 0 V and no power delivered, so Isc is 0
    // while Voc, Pmax, FF and Rs are missing.
    for (double v : ramp(1.0, 11))
        dark.append(v, v / 1000.0);
    result.set(5, dark);
    h.analysis.showResult(result, SettingsRecord::firstRun());
    // The view was never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the table itself is hidden.
    QVERIFY(!h.view.results_widget->isHidden());
    QCOMPARE(h.column(0), QStringList({"2", "5"}));
    // One unit a figure, the same in every table, named in the heading.
    QCOMPARE(h.header(2), QString("Isc (mA)"));
    QCOMPARE(h.column(2), QStringList({"-10", "0"}));
    QCOMPARE(h.header(3), QString("Voc (V)"));
    QCOMPARE(h.column(3), QStringList({"0.85", ResultsTableView::kMissing}));
    QCOMPARE(h.header(4), QString("Pmax (mW)"));
    QCOMPARE(h.column(4), QStringList({"4.8", ResultsTableView::kMissing}));
    // 4.8 mW / (0.85 V x 10 mA) = 0.5647.
    QCOMPARE(h.column(7), QStringList({"0.5647", ResultsTableView::kMissing}));
    QCOMPARE(h.header(8), QString("Rs (\u03a9)"));
    QCOMPARE(h.column(8), QStringList({"25", ResultsTableView::kMissing}));
    // A slope of 999.99... ohm shows as 1 kOhm to four digits.
    QCOMPARE(h.header(9), QString("Rsh (k\u03a9)"));
    QCOMPARE(h.column(9), QStringList({"1", "1"}));
    QCOMPARE(h.header(10), QString("Jsc (mA/cm\u00b2)"));
    QCOMPARE(h.column(10), repeated(ResultsTableView::kMissing, 2));

    h.view.results_widget->area_spin->setValue(0.5);
    // -10 mA over 0.5 cm² is -20 mA/cm².
    QCOMPARE(h.column(10), QStringList({"-20", "0"}));
    // 4.8 mW out of 0.5 cm² x 100 mW/cm² = 50 mW is 9.6 %.
    QCOMPARE(h.column(11), QStringList({"9.6", ResultsTableView::kMissing}));
    h.view.results_widget->irradiance_spin->setValue(50.0);
    // Half the light with the same power doubles the efficiency; Jsc does not depend on the
    // irradiance.
    QCOMPARE(h.column(11), QStringList({"19.2", ResultsTableView::kMissing}));
    QCOMPARE(h.analysis.getSettings().toDouble("pixel_area"), 0.5);
    QCOMPARE(h.analysis.getSettings().toDouble("irradiance"), 50.0);
}

// A sweep that ends before the cell's open circuit: the figures that need
// the crossing are missing, and their cells say why.
void TestAnalysisPresenter::vocBeyondTheSweepIsSaidInTheTip()
{
    Harness h;
    const PointLists cell = handMadeCell();
    PointLists short_sweep;  // 0 to 0.7 V: still -6 mA at its end
    for (int k = 0; k <= 7; ++k)
        short_sweep.append(cell.voltage()[k], cell.primaryCurrent()[k]);
    ResultRecord result;
    result.set(1, short_sweep);
    // The whole curve beside the short one shows that the tips belong to a single line, not to the
    // column.
    result.set(2, cell);
    h.analysis.showResult(result, SettingsRecord::firstRun());
    QCOMPARE(h.column(3), QStringList({ResultsTableView::kMissing, "0.85"}));
    QTableWidget *table = h.view.results_widget->table;
    QCOMPARE(table->item(0, 3)->toolTip(), ResultsTableView::kBeyondSweepTip);
    // The fill factor divides by Voc, so it is missing for the same reason and gives the same tip.
    QCOMPARE(table->item(0, 7)->toolTip(), ResultsTableView::kBeyondSweepTip);  // FF
    QVERIFY(table->item(0, 2)->toolTip().isEmpty());  // Isc is there
    QVERIFY(table->item(1, 3)->toolTip().isEmpty());
}

// The lists reach the table in two ways, through a run's signals or as a stored result, and the
// marks must survive both.
void TestAnalysisPresenter::tableLeavesOutPointsWithoutAReading_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("pixel measured") << true;
    QTest::newRow("result recovered") << false;
}

// A step above the range near open circuit, 0 A in the lists: the table's
// Voc is the curve's, 850 mV, not the step's 700 mV.
void TestAnalysisPresenter::tableLeavesOutPointsWithoutAReading()
{
    QFETCH(bool, live);
    Harness h;
    const PointLists cell = handMadeCell();
    PointLists lists;
    for (int k = 0; k < cell.size(); ++k) {
        const bool over = k == 7;
        // The last argument says whether the step has a reading. At 0.7 V the 0 A is only a
        // placeholder; taken as measured, it would be the first zero crossing and so Voc.
        lists.append(cell.voltage()[k], over ? 0.0 : cell.primaryCurrent()[k], 0.0, !over);
    }
    const SettingsRecord record = SettingsRecord::firstRun();
    if (live) {
        // Emitting the signals by hand stands in for a worker, so the points are known exactly and
        // neither engine nor simulator takes part.
        WorkerSignals run;
        h.analysis.runStarted(record, &run);
        emit run.next_signal(QStringLiteral("1"));
        emit run.meas_data_signal(QVariant::fromValue(lists));
        emit run.finished_signal();
        // Stays inside the block so that run still exists while the presenter handles its signals.
        QTRY_COMPARE(h.column(0), QStringList{"1"});
    } else {
        ResultRecord result;
        result.set(1, lists);
        h.analysis.showResult(result, record);
    }
    QCOMPARE(h.header(3), QString("Voc (V)"));
    QCOMPARE(h.column(3), QStringList{"0.85"});
    QCOMPARE(h.column(4), QStringList{"4.8"});
}

void TestAnalysisPresenter::analysisSettingsFromProfiles_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");
    // A profile without the section sets the defaults; it does not leave the boxes as they were.
    QTest::newRow("without ANALYSIS") << QByteArray() << true << 0.0 << 100.0;
    QTest::newRow("with ANALYSIS") << QByteArray("[ANALYSIS]\r\npixel_area = 0.0256\r\nirradiance = 80.0\r\n")
                                   << true << 0.0256 << 80.0;
    // Readable numbers outside the boxes' limits are accepted and brought to the nearest limit: -1
    // becomes 0 and 1e9 becomes 100000.
    QTest::newRow("beyond the boxes") << QByteArray("[ANALYSIS]\r\npixel_area = -1\r\nirradiance = 1e9\r\n")
                                      << true << 0.0 << 100000.0;
    // The section is refused as a whole, so the boxes keep the 1.5 and 60 entered before.
    QTest::newRow("unreadable") << QByteArray("[ANALYSIS]\r\npixel_area = a lot\r\n") << false << 1.5 << 60.0;
}

void TestAnalysisPresenter::analysisSettingsFromProfiles()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, applied);
    QFETCH(double, area);
    QFETCH(double, irradiance);

    Harness h;
    // Neither value is a default, which lets the rows tell defaults applied from boxes left
    // untouched.
    h.view.results_widget->area_spin->setValue(1.5);
    h.view.results_widget->irradiance_spin->setValue(60.0);
    const QByteArray bytes = *FileFunctions::configText(SettingsRecord::firstRun()) + section;
    QCOMPARE(h.analysis.setSettings(FileFunctions::parseConfigText(bytes).sections), applied);
    QCOMPARE(h.view.results_widget->area_spin->value(), area);
    QCOMPARE(h.view.results_widget->irradiance_spin->value(), irradiance);

    // What the presenter gives for the profile reads back the same.
    SettingsRecord record = SettingsRecord::firstRun();
    record.setSection(FileFunctions::kAnalysisSection, h.analysis.getSettings());
    // A fresh harness starts without the first one's values, so equal settings can only have come
    // through the text.
    Harness other;
    QVERIFY(other.analysis.setSettings(FileFunctions::parseConfigText(*FileFunctions::configText(record)).sections));
    QCOMPARE(other.analysis.getSettings(), h.analysis.getSettings());
}

void TestAnalysisPresenter::logViewIsRememberedBesideTheWindowState()
{
    // A choice left by an earlier run would otherwise decide how the first harness starts.
    QSettings().remove("MainWindow/log_current");
    {
        // The block destroys this harness before the next is built, so the second can learn the
        // choice only from QSettings.
        Harness h;
        QVERIFY(!h.view.plot_widget->log_check->isChecked());
        QVERIFY(!h.view.plot_widget->getGraph()->logCurrent());
        // Takes the user's way through the check box, while the second block uses the presenter's
        // setter; either has to change the box, the graph and the stored value.
        h.view.plot_widget->log_check->click();
        QVERIFY(h.view.plot_widget->getGraph()->logCurrent());
        QVERIFY(h.analysis.logCurrent());
    }
    QCOMPARE(QSettings().value("MainWindow/log_current").toInt(), 1);
    {
        Harness h;
        QVERIFY(h.view.plot_widget->log_check->isChecked());
        QVERIFY(h.view.plot_widget->getGraph()->logCurrent());
        h.analysis.setLogCurrent(false);
        QVERIFY(!h.view.plot_widget->log_check->isChecked());
        QVERIFY(!h.view.plot_widget->getGraph()->logCurrent());
    }
    QCOMPARE(QSettings().value("MainWindow/log_current").toInt(), 0);
}

void TestAnalysisPresenter::twelvePixelRunOnScreen()
{
    const QString folder = qEnvironmentVariable("MIRETH_ANALYSIS_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("set MIRETH_ANALYSIS_SCREENSHOTS to a folder to look at the window after a twelve-pixel run");

    smusim::SimOptions options;
    options.address = "127.0.0.105";
    Sim sim;
    if (!sim.start(options))
        QSKIP("the simulator could not start here");

    // Set before the widgets are built, so that they are laid out with this font from the start.
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);
    QMainWindow window;
    // Declared after the window, so it is destroyed before it, also when a check returns early.
    auto h = std::make_unique<Harness>();
    window.setCentralWidget(&h->view);
    window.menuBar()->addMenu("File");
    window.menuBar()->addMenu("Help");
    window.setMinimumSize(1440, 960);
    window.resize(1440, 960);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The presenter starts with the remembered view, and the first two pictures need the linear
    // one.
    h->analysis.setLogCurrent(false);
    h->view.results_widget->area_spin->setValue(0.1);

    IntList pixels;
    for (int p = 1; p <= 12; ++p)
        pixels << p;
    // 56 points for each of twelve pixels, 672 in all, with switching 0 instead of the 1 used
    // where prompts are expected.
    h->start(runRecord(sim.address(), pixels, 1.1, 0.02, 0, 0));
    // With the fourth pixel under way, the picture has both finished lines and a running progress
    // to show.
    QTRY_VERIFY_WITH_TIMEOUT(h->view.control_widget->pixel_label->text() == "Pixel 4 of 12", kRunTimeout);
    QVERIFY(window.grab().save(folder + "/during-run.png"));
    QTRY_VERIFY_WITH_TIMEOUT(h->finished, kRunTimeout);
    // Lets the event loop run, so that pending layout and painting are done before the grab.
    QTest::qWait(200);
    QVERIFY(window.grab().save(folder + "/linear.png"));
    h->analysis.setLogCurrent(true);
    QTest::qWait(200);
    QVERIFY(window.grab().save(folder + "/log.png"));
    h->analysis.setLogCurrent(false);
    // The view is a member of the harness, not a heap object, so the window must give it back
    // instead of deleting it as its central widget.
    window.takeCentralWidget();
}

// Creates a QApplication, which the widgets need, and runs the slots above.
QTEST_MAIN(TestAnalysisPresenter)
#include "tst_analysispresenter.moc"
