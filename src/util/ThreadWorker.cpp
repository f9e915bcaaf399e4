#include "util/ThreadWorker.h"

#include <exception>
#include <utility>

namespace {
const char *const kUnknownFailure = "Unknown error.";
}

Worker::Worker(Function function)
    : m_function(std::move(function)), m_signals(new WorkerSignals)
{
    WorkerSignals *s = m_signals;
    m_callbacks.message_callback = [s](const QString &message) { emit s->message_signal(message); };
    m_callbacks.data_callback = [s](const QVariant &points) { emit s->meas_data_signal(points); };
    m_callbacks.switch_callback = [s](int pixel) { emit s->switch_signal(pixel); };
    m_callbacks.next_callback = [s](const QString &pixel) { emit s->next_signal(pixel); };
    setAutoDelete(true);
}

Worker::~Worker()
{
    // The pool deletes the worker on its own thread right after run(), while the
    // notifications may still wait in the GUI thread's queue. The signals object
    // lives on the GUI thread: its deletion is queued there behind them.
    m_signals->deleteLater();
}

void Worker::run()
{
    try {
        const WorkerOutcome outcome = m_function(m_callbacks);
        emit m_signals->result_signal(outcome.result, outcome.completed);
    } catch (const WorkerFailure &failure) {
        for (const QString &message : failure.messages())
            emit m_signals->error_signal(message);
        if (failure.partial().isValid())
            emit m_signals->partial_result_signal(failure.partial());
    } catch (const std::exception &failure) {
        emit m_signals->error_signal(QString::fromUtf8(failure.what()));
    } catch (...) {
        emit m_signals->error_signal(QString::fromLatin1(kUnknownFailure));
    }
    emit m_signals->finished_signal();
}
