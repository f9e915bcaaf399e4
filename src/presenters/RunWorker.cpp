/*
 * Wraps a measurement run in a pool job: the engine's callbacks are passed on to the worker's, and
 * the way the run ended decides whether the job returns a result or throws a WorkerFailure.
 * Completed and stopped runs return, while failed, refused and busy ones throw.
 */
#include "presenters/RunWorker.h"

#include "models/MeasurementRun.h"
#include "util/ThreadWorker.h"

#include <QVariant>

Worker *RunWorker::make(std::shared_ptr<MeasurementRun> run, std::function<void(const QString &)> journal_failure)
{
    // The job holds its own share of the run, so the run lives at least as long as the job.
    return new Worker([run, journal_failure](const WorkerCallbacks &cb) {
        MeasurementRun::Callbacks callbacks;
        callbacks.engine.message_callback = cb.message_callback;
        callbacks.engine.switch_callback = cb.switch_callback;
        callbacks.engine.next_callback = cb.next_callback;
        callbacks.engine.data_callback = [cb](const PointLists &points) {
            cb.data_callback(QVariant::fromValue(points));
        };
        callbacks.journal_failure_callback = journal_failure;
        const MeasurementRun::Outcome outcome = run->run(callbacks);
        switch (outcome.end) {
        case MeasurementRun::End::Completed:
        case MeasurementRun::End::Stopped:
            // A stopped run still delivers what it measured; the flag tells it from a completed
            // one.
            return WorkerOutcome{QVariant::fromValue(outcome.result), outcome.completed()};
        case MeasurementRun::End::Failed: {
            QStringList further;
            if (!outcome.switch_off_failure.isEmpty())
                further << MeasurementRun::switchOffText(outcome.switch_off_failure);
            throw WorkerFailure(outcome.failure, QVariant::fromValue(outcome.result), further);
        }
        case MeasurementRun::End::Refused:
        case MeasurementRun::End::Busy:
            break;
        }
        // A refused or busy run ends here, with its reason but no result attached.
        throw WorkerFailure(outcome.failure, QVariant(), {});
    });
}
