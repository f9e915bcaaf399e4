/*
 * Feeds a run's step plan with the times at which pixels start, points arrive and waits for the
 * user begin and end, and hands the resulting counts and time left to the control view. All times
 * come from one clock, restarted with each run. The worker's signals are connected queued, so
 * their slots run on this object's thread and share the members without a lock. The running flag
 * gates the waits and the display.
 */
#include "presenters/ProgressPresenter.h"

#include "models/PointLists.h"
#include "models/RunPlan.h"
#include "util/ThreadWorker.h"
#include "views/ControlView.h"

#include <QMessageBox>

namespace {
constexpr double kNanosecondsPerSecond = 1.0e9;
}

ProgressPresenter::ProgressPresenter(ControlView *control_view, QMessageBox *switch_dialog, QObject *parent)
    : QObject(parent), control_view(control_view)
{
    if (switch_dialog)
        connect(switch_dialog, &QMessageBox::finished, this, &ProgressPresenter::waitEnded);
}

RunProgress ProgressPresenter::planFor(const SettingsRecord &run)
{
    return RunPlan::forRun(run);
}

void ProgressPresenter::runStarted(const SettingsRecord &run, WorkerSignals *worker_signals)
{
    m_progress = planFor(run);
    m_clock.start();
    m_pixel = 0;
    m_running = true;
    connect(worker_signals, &WorkerSignals::next_signal, this, &ProgressPresenter::pixelStarted, Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::meas_data_signal, this, &ProgressPresenter::dataArrived,
            Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::switch_signal, this, &ProgressPresenter::waitStarted, Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::finished_signal, this, &ProgressPresenter::runFinished,
            Qt::QueuedConnection);
    show();
}

double ProgressPresenter::now() const
{
    return m_clock.nsecsElapsed() / kNanosecondsPerSecond;
}

void ProgressPresenter::pixelStarted(const QString &pixel)
{
    // A name that is not a number gives 0 here.
    m_pixel = pixel.toInt();
    m_progress.pixelStarted(now());
    show();
}

void ProgressPresenter::dataArrived(const QVariant &point_lists)
{
    // One delivery can hold several points, so the list's size advances the steps, not the number
    // of signals.
    m_progress.pointsMeasured(point_lists.value<PointLists>().size(), now());
    show();
}

void ProgressPresenter::waitStarted()
{
    if (m_running)
        m_progress.waitStarted(now());
}

void ProgressPresenter::waitEnded()
{
    // The dialog's finished signal is connected for this object's whole life, so a close outside a
    // run must not reach the plan.
    if (m_running)
        m_progress.waitEnded(now());
}

void ProgressPresenter::runFinished()
{
    // Once this is cleared, show() returns early and cannot bring the hidden progress back.
    m_running = false;
    control_view->hideProgress();
}

void ProgressPresenter::show()
{
    if (!m_running)
        return;
    control_view->showProgress(m_progress.doneSteps(), m_progress.totalSteps(), m_progress.pixelIndex(),
                               m_progress.pixelCount(), m_pixel, m_progress.secondsLeft());
}
