#include "util/ThreadWorker.h"

#include "util/ThreadCheck.h"

#include <exception>
#include <utility>

namespace {
const char *const kUnknownFailure = "Unknown error.";
}

WorkerSignals::WorkerSignals(QObject *parent) : QObject(parent)
{
    if constexpr (ThreadCheck::enabled()) {
        // Connected first, so each notification's first queued call on the
        // GUI thread takes over what the pool thread handed over with it.
        const auto take_over = [this] { ThreadCheck::takeOver(this); };
        connect(this, &WorkerSignals::finished_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::error_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::partial_result_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::result_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::meas_data_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::message_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::switch_signal, this, take_over, Qt::QueuedConnection);
        connect(this, &WorkerSignals::next_signal, this, take_over, Qt::QueuedConnection);
    }
}

Worker::Worker(Function function)
    : m_function(std::move(function)), m_signals(new WorkerSignals)
{
    WorkerSignals *s = m_signals;
    m_callbacks.message_callback = [s](const QString &message) {
        ThreadCheck::handOver(s);
        emit s->message_signal(message);
    };
    m_callbacks.data_callback = [s](const QVariant &points) {
        ThreadCheck::handOver(s);
        emit s->meas_data_signal(points);
    };
    m_callbacks.switch_callback = [s](int pixel) {
        ThreadCheck::handOver(s);
        emit s->switch_signal(pixel);
    };
    m_callbacks.next_callback = [s](const QString &pixel) {
        ThreadCheck::handOver(s);
        emit s->next_signal(pixel);
    };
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
        ThreadCheck::handOver(m_signals);
        emit m_signals->result_signal(outcome.result, outcome.completed);
    } catch (const WorkerFailure &failure) {
        ThreadCheck::handOver(m_signals);
        for (const QString &message : failure.messages())
            emit m_signals->error_signal(message);
        if (failure.partial().isValid())
            emit m_signals->partial_result_signal(failure.partial());
    } catch (const std::exception &failure) {
        ThreadCheck::handOver(m_signals);
        emit m_signals->error_signal(QString::fromUtf8(failure.what()));
    } catch (...) {
        ThreadCheck::handOver(m_signals);
        emit m_signals->error_signal(QString::fromLatin1(kUnknownFailure));
    }
    ThreadCheck::handOver(m_signals);
    emit m_signals->finished_signal();
}
