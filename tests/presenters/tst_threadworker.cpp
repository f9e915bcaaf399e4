/*
 * Runs Worker objects on a private thread pool and compares the notifications they raise with an
 * exact list of strings. The tests that start a worker build it from a lambda, attach a Recorder
 * to its signals object and only then hand it to the pool, so that an early notification cannot be
 * missed. The recorder turns each signal into one text entry, and the test runs the event loop
 * until "finished" is among them before it compares. Once started, the worker is not touched
 * again; the tests look at the recorder and at variables the lambda captured.
 */
#include "util/ThreadWorker.h"

#include <QtTest>

#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <stdexcept>

// Records every notification of one worker, with the thread it arrived on.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Passing `this` as context makes Qt run the lambdas on the recorder's thread: a signal
    // emitted on a pool thread is queued and waits for this thread's event loop.
    explicit Recorder(WorkerSignals *s)
    {
        // QPointer turns null when the object is destroyed, so tests can follow its lifetime
        // without owning it.
        signals_object = s;
        connect(s, &WorkerSignals::message_signal, this, [this](const QString &m) { note("message " + m); });
        connect(s, &WorkerSignals::meas_data_signal, this,
                [this](const QVariant &v) { note("data " + v.toStringList().join(',')); });
        connect(s, &WorkerSignals::switch_signal, this, [this](int p) { note("switch " + QString::number(p)); });
        connect(s, &WorkerSignals::next_signal, this, [this](const QString &p) { note("next " + p); });
        connect(s, &WorkerSignals::error_signal, this, [this](const QString &m) { note("error " + m); });
        connect(s, &WorkerSignals::partial_result_signal, this,
                [this](const QVariant &v) { note("partial " + v.toString()); });
        connect(s, &WorkerSignals::result_signal, this, [this](const QVariant &v, bool completed) {
            note("result " + v.toString() + (completed ? " completed" : " incomplete"));
        });
        // The pointer is sampled inside the handler, because a check made after the wait could
        // come too late to show the state during delivery.
        connect(s, &WorkerSignals::finished_signal, this, [this] {
            note("finished");
            signals_alive_at_finish = !signals_object.isNull();
        });
    }

    void note(const QString &entry)
    {
        events << entry;
        if (QThread::currentThread() != qApp->thread())
            off_gui_thread = true;
    }

    QStringList events;
    bool off_gui_thread = false;
    bool signals_alive_at_finish = false;
    QPointer<WorkerSignals> signals_object;
};

class TestThreadWorker : public QObject
{
    Q_OBJECT

private slots:
    void notificationsArriveOnGuiThreadInEmissionOrder()
    {
        QThreadPool pool;
        QThread *run_thread = nullptr;
        auto *worker = new Worker([&run_thread](const WorkerCallbacks &cb) {
            run_thread = QThread::currentThread();
            for (int pixel = 1; pixel <= 2; ++pixel) {
                cb.next_callback(QString::number(pixel));
                cb.switch_callback(pixel);
                for (int point = 0; point < 50; ++point)
                    cb.data_callback(QStringList{QString::number(pixel), QString::number(point)});
                cb.message_callback(QStringLiteral("Measuring pixel %1").arg(pixel));
            }
            return WorkerOutcome{QStringLiteral("two pixels"), true};
        });
        Recorder recorder(worker->getSignals());
        pool.start(worker);

        // The macro keeps processing events while it polls, and the queued notifications are
        // delivered only then.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("finished"), 20000);
        QVERIFY(run_thread != qApp->thread());
        QVERIFY(!recorder.off_gui_thread);

        QStringList expected;
        for (int pixel = 1; pixel <= 2; ++pixel) {
            expected << QStringLiteral("next %1").arg(pixel) << QStringLiteral("switch %1").arg(pixel);
            for (int point = 0; point < 50; ++point)
                expected << QStringLiteral("data %1,%2").arg(pixel).arg(point);
            expected << QStringLiteral("message Measuring pixel %1").arg(pixel);
        }
        // Each pixel adds 1 next, 1 switch, 50 data and 1 message entry, so two pixels give 106,
        // and these two make 108.
        expected << "result two pixels completed" << "finished";
        QCOMPARE(recorder.events, expected);
    }

    void incompleteRunReportsItsFlag()
    {
        QThreadPool pool;
        auto *worker = new Worker([](const WorkerCallbacks &) { return WorkerOutcome{QStringLiteral("part"), false}; });
        Recorder recorder(worker->getSignals());
        pool.start(worker);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("finished"), 20000);
        QCOMPARE(recorder.events, QStringList({"result part incomplete", "finished"}));
    }

    void everyFailureIsCaughtAndEndsWithFinished_data()
    {
        // The number selects the throw in the test body's switch; 4 has no case of its own and
        // reaches the default branch.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("standard failure")
            << 0 << QStringList{"message before", "error Voltage increment cannot be zero.", "finished"};
        QTest::newRow("failure with partial result")
            << 1 << QStringList{"message before", "error Connection lost", "partial pixel 1", "finished"};
        // A null QVariant as partial result must produce no "partial" entry at all, not an empty
        // one.
        QTest::newRow("failure without partial result")
            << 2 << QStringList{"message before", "error Rejected", "finished"};
        // Each further message is expected as its own error entry, after the main one and before
        // the partial result.
        QTest::newRow("failure with further messages")
            << 5 << QStringList{"message before", "error Connection lost", "error Outputs not off", "partial p", "finished"};
        QTest::newRow("not a standard exception")
            << 3 << QStringList{"message before", "error Unknown error.", "finished"};
        QTest::newRow("non-ASCII message")
            << 4 << QStringList{"message before", QString::fromUtf8("error 20 \u03bcA range"), "finished"};
    }
    void everyFailureIsCaughtAndEndsWithFinished()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, expected);
        QThreadPool pool;
        // The return type is spelled out because every path throws: without a return statement it
        // would be deduced as void.
        auto *worker = new Worker([kind](const WorkerCallbacks &cb) -> WorkerOutcome {
            cb.message_callback(QStringLiteral("before"));
            switch (kind) {
            case 0: throw std::runtime_error("Voltage increment cannot be zero.");
            case 1: throw WorkerFailure(QStringLiteral("Connection lost"), QStringLiteral("pixel 1"));
            case 2: throw WorkerFailure(QStringLiteral("Rejected"), QVariant());
            case 3: throw 42;
            case 5: throw WorkerFailure(QStringLiteral("Connection lost"), QStringLiteral("p"), {"Outputs not off"});
            default: throw std::runtime_error(u8"20 \u03bcA range");
            }
        });
        Recorder recorder(worker->getSignals());
        pool.start(worker);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("finished"), 20000);
        QCOMPARE(recorder.events, expected);
    }

    void signalsObjectLivesUntilFinishedIsHandled()
    {
        QThreadPool pool;
        auto *worker = new Worker([](const WorkerCallbacks &cb) {
            for (int i = 0; i < 200; ++i)
                cb.message_callback(QString::number(i));
            return WorkerOutcome{QVariant(), true};
        });
        Recorder recorder(worker->getSignals());
        pool.start(worker);
        // Let the pool finish and delete the worker before the GUI thread looks
        // at any notification.
        QVERIFY(pool.waitForDone(20000));
        // waitForDone() does not run this thread's event loop, so the notifications are still
        // queued here although the worker is done.
        QVERIFY(!recorder.signals_object.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("finished"), 20000);
        QVERIFY(recorder.signals_alive_at_finish);
        // 200 messages plus the result and "finished" make 202, so nothing was lost or delivered
        // twice.
        QCOMPARE(recorder.events.size(), 202);
        // ... and it does not outlive its use.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.signals_object.isNull(), 20000);
    }

    void workerThatNeverRanReleasesItsSignals()
    {
        QPointer<WorkerSignals> s;
        {
            Worker worker([](const WorkerCallbacks &) { return WorkerOutcome{}; });
            s = worker.getSignals();
        }
        // Checked straight after the worker's destructor: the release must be deferred, and the
        // event loop run by the next line lets it happen.
        QVERIFY(!s.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(s.isNull(), 20000);
    }
};

QTEST_GUILESS_MAIN(TestThreadWorker)
#include "tst_threadworker.moc"
