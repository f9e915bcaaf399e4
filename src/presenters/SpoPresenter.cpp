/*
 * Runs a stabilised power measurement on the thread pool and keeps its window in step with it.
 * start() checks the settings, builds a shared Run and queues a worker; the worker's callbacks
 * post their work back to this object's thread, where the view is touched. ended() then takes the
 * Run out, saves whatever was swept, settles the journal and frees the window. The latest reading
 * is the one thing both threads exchange while measuring, and a mutex in the Run guards it.
 */
#include "presenters/SpoPresenter.h"

#include "models/IVMeasurement.h"
#include "history/SavedRun.h"
#include "models/JournalRecovery.h"
#include "presenters/MainPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/DataSaver.h"
#include "util/RunJournal.h"
#include "util/ThreadWorker.h"
#include "views/SpoView.h"
#include "vantrel/TextForm.h"

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QThreadPool>

#include <utility>

namespace {

constexpr double kSecondsPerMinute = 60.0;

}  // namespace

// One measurement: what the worker fills and the window reads once it ended.
struct SpoPresenter::Run
{
    // An engine of its own: the main window's is never lent out. Made before
    // the run that refers to it, and let go of after.
    std::shared_ptr<IVMeasurement> engine = std::make_shared<IVMeasurement>();
    std::shared_ptr<StabilisedPower> spo;
    SettingsRecord record;
    SettingsSection analysis;
    QDateTime started = QDateTime::currentDateTime();
    // Written by the worker and read in ended(), which the worker's finished signal triggers, so
    // it needs no lock.
    StabilisedPower::Outcome outcome;
    // The latest reading, for the status line: only the newest is shown.
    std::mutex mutex;
    std::optional<StabilisedPower::Reading> latest;
    // True while a showLatest() call is queued and has not yet taken the reading; guarded by the
    // mutex, as the reading is.
    bool posted = false;
};

SpoPresenter::SpoPresenter(SpoView *view_, const MainPresenter *panels_, RunRecorder *recorder_, QThreadPool *pool,
                           QObject *parent)
    : QObject(parent), view(view_), panels(panels_), recorder(recorder_), thread_pool(pool)
{
    view->setHeadings(StabilisedPowerFigures::resultsHeadings());
    connect(view->start_button, &QPushButton::clicked, this, [this] { start(); });
    connect(view->stop_button, &QPushButton::clicked, this, &SpoPresenter::stop);
}

SpoPresenter::~SpoPresenter() = default;

void SpoPresenter::showWindow()
{
    view->show();
    view->raise();
    view->activateWindow();
}

void SpoPresenter::refuse(const QString &text)
{
    view->setStatus(text);
    showMessage(text, true);
}

void SpoPresenter::showMessage(const QString &text, bool error)
{
    emit message_signal(text, error);
}

bool SpoPresenter::start()
{
    // Both this window's own measurement and the main window's block a start.
    if (m_running || panels->isRunning()) {
        refuse(QStringLiteral("A measurement is running."));
        return false;
    }
    const SettingsRecord record = panels->collectSettings();
    if (record.address().isEmpty()) {
        refuse(QStringLiteral("Choose an instrument first."));
        return false;
    }
    const SettingsSection saving = record.saving();
    // The name check runs when the field check found nothing, so the user gets one problem at a
    // time.
    QString fields = DataSaver::checkSaveFields(saving);
    if (fields.isEmpty())
        fields = DataSaver::saveNamesProblem(saving);
    if (!fields.isEmpty()) {
        refuse(fields);
        return false;
    }
    auto run = std::make_shared<Run>();
    run->analysis = panels->analysisSettings();
    StabilisedPower::Options options;
    // The boxes hold minutes and the options take seconds: 5 becomes 300.
    options.time_limit = view->limit_box->value() * kSecondsPerMinute;
    options.track_time = view->track_box->value() * kSecondsPerMinute;
    options.save_directory = record.saveFolder();
    options.device_name = record.label();
    // The constructor reports bad settings through problem(). Nothing is marked as running yet, so
    // returning here simply drops the Run.
    run->spo = std::make_shared<StabilisedPower>(*run->engine, record, run->analysis, options);
    if (!run->spo->problem().isEmpty()) {
        refuse(run->spo->problem());
        return false;
    }
    // The record is read back from the measurement; the plot, the run's address and the saving use
    // this copy, not the one collected from the panels.
    run->record = run->spo->record();
    // A journal that gives a warning does not stop the measurement; the warning is shown and the
    // start goes on.
    const QString journal_warning = run->spo->openJournal(RunJournal::folder(panels->software));
    if (!journal_warning.isEmpty())
        showMessage(journal_warning, true);

    // The run and the flag are set before started_signal, so that a slot asking isRunning() or
    // runAddress() already gets the new run.
    m_run = run;
    m_running = true;
    view->clearFigures();
    view->setRunning(true);
    view->setStatus(QStringLiteral("Sweeping"));
    emit started_signal();
    emit plot_reset_signal(run->record.pixels(), run->record.secondaryCurrent());

    SpoPresenter *self = this;
    // The callbacks run on the worker's thread, where widgets must not be touched. This queues a
    // function for this object's thread, and the functions run there in the order they were
    // posted.
    const auto post = [self](auto &&function) {
        QMetaObject::invokeMethod(self, std::forward<decltype(function)>(function), Qt::QueuedConnection);
    };
    StabilisedPower::Callbacks callbacks;
    callbacks.message_callback = [post, self](const QString &text) { post([self, text] { self->showMessage(text, false); }); };
    callbacks.next_callback = [post, self](const QString &name) {
        post([self, name] {
            self->view->setStatus(QStringLiteral("Sweeping pixel %1").arg(name));
            emit self->curve_signal(name);
        });
    };
    callbacks.data_callback = [post, self](const PointLists &points) {
        post([self, points] { emit self->points_signal(points); });
    };
    // Readings can come faster than the window draws, so at most one showLatest() call is waiting
    // at a time. If readings at 1.0, 1.1 and 1.2 s arrive before the window gets round to it, the
    // first posts the call, the other two just replace the value, and the window shows 1.2 s.
    callbacks.reading_callback = [post, self, run](const StabilisedPower::Reading &reading) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->latest = reading;
            first = !std::exchange(run->posted, true);
        }
        // Posted after the lock is released, so the mutex covers nothing but the exchange.
        if (first)
            post([self] { self->showLatest(); });
    };
    callbacks.figures_callback = [post, self](int number, const StabilisedPowerFigures &figures) {
        // Turned into text here, while the referenced figures are at hand; the queued call carries
        // its own copy.
        const QStringList values = figures.resultsValues();
        post([self, number, values] { self->view->setFigures(number, values); });
    };
    callbacks.journal_failure_callback = [post, self](const QString &text) {
        post([self, text] { self->showMessage(text, true); });
    };
    // The worker's own outcome stays empty because the result travels in the Run. The captured
    // pointer keeps the Run alive even after m_run has been cleared.
    auto *worker = new Worker([run, callbacks](const WorkerCallbacks &) {
        run->outcome = run->spo->run(callbacks);
        return WorkerOutcome{};
    });
    WorkerSignals *s = worker->getSignals();
    connect(s, &WorkerSignals::error_signal, this, [this](const QString &text) { showMessage(text, true); },
            Qt::QueuedConnection);
    connect(s, &WorkerSignals::finished_signal, this, &SpoPresenter::ended, Qt::QueuedConnection);
    thread_pool->start(worker);
    return true;
}

void SpoPresenter::showLatest()
{
    // A queued call can arrive after ended() has taken the run away.
    if (!m_run)
        return;
    std::optional<StabilisedPower::Reading> latest;
    {
        std::lock_guard<std::mutex> lock(m_run->mutex);
        latest = std::exchange(m_run->latest, std::nullopt);
        // Cleared under the same lock that takes the reading: a reading stored after this point
        // posts a new call, so none is left waiting unseen.
        m_run->posted = false;
    }
    if (!latest)
        return;
    // Power comes in watts and is shown in milliwatts: 0.0123 reads as 12.3 mW.
    view->setStatus(QStringLiteral("Pixel %1: %2 at %3 V, %4 mW after %5 s")
                        .arg(latest->pixel)
                        .arg(latest->phase == StabilisedPower::Phase::Hold ? QStringLiteral("holding")
                                                                            : QStringLiteral("tracking"))
                        .arg(latest->voltage, 0, 'f', 4)
                        .arg(latest->power * 1000.0, 0, 'g', 5)
                        .arg(latest->time, 0, 'f', 1));
}

QString SpoPresenter::runAddress() const
{
    return m_running && m_run ? m_run->record.address()
                              : QString();
}

// This is a request and returns at once; the window stays locked until the worker finishes and
// ended() runs.
void SpoPresenter::stop()
{
    if (m_running && m_run)
        m_run->engine->setStop();
}

void SpoPresenter::stopAndWait()
{
    stop();
    // The pool is shared with the main window, so this waits for its other jobs too.
    thread_pool->waitForDone();
    // The calls the worker queued, ended() among them, could not run while this thread was
    // blocked. Delivering them here means the result is saved and the state cleared before
    // returning.
    QCoreApplication::sendPostedEvents(this);
}

void SpoPresenter::ended()
{
    if (!m_running || !m_run)
        return;
    // Taking the pointer out makes a late showLatest() or a second ended() return early, while the
    // local copy keeps the data alive for saving.
    const std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    m_running = false;
    const StabilisedPower::Outcome &outcome = run->outcome;
    if (outcome.failed && !outcome.failure.isEmpty())
        showMessage(outcome.failure, true);
    if (!outcome.switch_off_failure.isEmpty())
        showMessage(QStringLiteral("Outputs could not be switched off: ") + outcome.switch_off_failure, true);

    // With no sweeps there is nothing to lose, so the journal need not be kept.
    bool safe = outcome.sweeps.isEmpty();
    if (!outcome.sweeps.isEmpty()) {
        DataSaver::ExtraResults extra;
        extra.headings = StabilisedPowerFigures::resultsHeadings();
        for (const auto &entry : outcome.figures)
            extra.values.insert(entry.first, entry.second.resultsValues());
        // Reached by stopped and failed runs as well: any sweeps they made are saved with the
        // figures found so far.
        const DataSaver::Report report =
            DataSaver::saveData(DataSaver::resultColumns(outcome.sweeps), run->record,
                                run->record.saving(), run->analysis, extra);
        for (const DataSaver::Message &message : report.messages)
            showMessage(message.text, message.error);
        safe = report.saved;
        // In the run history as any saved run is.
        if (report.saved)
            recorder->recordRun(SavedRun::ofSave(DataSaver::resultColumns(outcome.sweeps), run->record,
                                                 run->record.saving(), run->analysis, report.written_files,
                                                 run->started, RunStates::ofEnd(outcome.completed, outcome.failed)));
    }
    // Saved: the journal has done its work; otherwise it stays for recovery.
    for (const JournalRecovery::Line &line : JournalRecovery::finish(run->spo->journal(), !safe))
        showMessage(line.text, line.error);
    view->setStatus(outcome.completed ? QStringLiteral("Finished")
                                      : outcome.stopped ? QStringLiteral("Stopped") : QStringLiteral("Failed"));
    view->setRunning(false);
    // Sent last, when the result is dealt with and isRunning() is already false.
    emit finished_signal();
}
