// The pooled runnable that runs one long job (a measurement) off the GUI thread,
// and the object that carries its notifications back. Knows nothing of what it
// runs beyond the four callbacks it hands to the function.
#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

// Notifications of one run. Created on the GUI thread with its Worker, emitted
// from the pool thread, so every receiver on the GUI thread gets them queued,
// in emission order; finished_signal is always the last one.
class WorkerSignals : public QObject
{
    Q_OBJECT

public:
    explicit WorkerSignals(QObject *parent = nullptr);

signals:
    void finished_signal();
    void error_signal(const QString &message);
    // What a failed run had produced before it failed; follows error_signal.
    void partial_result_signal(const QVariant &result);
    void result_signal(const QVariant &result, bool completed);
    void meas_data_signal(const QVariant &point_lists);
    void message_signal(const QString &message);
    void switch_signal(int pixel);
    void next_signal(const QString &pixel);
};

// The four callbacks a run function receives; each emits its bound signal.
struct WorkerCallbacks
{
    std::function<void(const QString &)> message_callback;
    std::function<void(const QVariant &)> data_callback;
    std::function<void(int)> switch_callback;
    std::function<void(const QString &)> next_callback;
};

// What a run function returns: the result and whether the run completed.
struct WorkerOutcome
{
    QVariant result;
    bool completed = false;
};

// A failure that still hands over what the run produced before it; the worker
// reports its message (and any further ones, each a line of its own) and
// passes the partial result on.
class WorkerFailure : public std::runtime_error
{
public:
    WorkerFailure(const QString &message, const QVariant &partial, const QStringList &further = {})
        : std::runtime_error(message.toStdString()), m_messages(QStringList{message} + further),
          m_partial(partial) {}
    QString message() const { return m_messages.first(); }
    const QStringList &messages() const { return m_messages; }
    const QVariant &partial() const { return m_partial; }

private:
    QStringList m_messages;
    QVariant m_partial;
};

class Worker : public QRunnable
{
public:
    // The function's own arguments are bound by the caller (a lambda capture).
    using Function = std::function<WorkerOutcome(const WorkerCallbacks &)>;

    explicit Worker(Function function);
    ~Worker() override;

    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Connect to these before handing the worker to a pool. ("signals" itself
    // is a Qt keyword.)
    WorkerSignals *getSignals() const { return m_signals; }

    void run() override;

private:
    Function m_function;
    WorkerCallbacks m_callbacks;
    WorkerSignals *m_signals;
};
