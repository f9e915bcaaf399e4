// A journaled run as a job for the window's thread pool: the run's lines,
// points and pixel switches go out as the worker's queued signals, its
// outcome as the worker's result or failure (with what it measured before
// failing, and a failed switch-off as a further line).
#pragma once

#include <QString>

#include <functional>
#include <memory>

class MeasurementRun;
class Worker;

class RunWorker
{
public:
    // `journal_failure` is called on the run's thread, once at most.
    static Worker *make(std::shared_ptr<MeasurementRun> run,
                        std::function<void(const QString &)> journal_failure);
};
