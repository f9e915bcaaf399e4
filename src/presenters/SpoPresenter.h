// Runs the stabilised power output from its window: takes the sweep, pixels
// and saving from the main window's panels and the hold's time limit and
// tracking from the window, refuses what cannot run before anything is sent,
// runs StabilisedPower with an engine of its own on the main window's thread
// pool as a measurement runs (the main window locked meanwhile, the sweep in
// its plot through signals the main window connects, every sweep point in
// the run journal), shows the latest reading
// and each pixel's figures, and saves the result with the figures at the end
// of the results file once it ends, however it ended, and in the run
// history; the journal goes once the result is saved.
#pragma once

#include "models/StabilisedPower.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class MainPresenter;
class QThreadPool;
class RunRecorder;
class SpoView;

class SpoPresenter : public QObject
{
    Q_OBJECT
public:
    // `panels`: the main window's settings, read at the start; a saved
    // result goes to `recorder`'s run history.
    SpoPresenter(SpoView *view, const MainPresenter *panels, RunRecorder *recorder, QThreadPool *thread_pool,
                 QObject *parent = nullptr);
    ~SpoPresenter() override;

    void showWindow();
    // "Start": false, with one red line, when it cannot run.
    bool start();
    void stop();
    // Stops a running measurement and returns once it has ended (outputs off).
    void stopAndWait();
    bool isRunning() const { return m_running; }
    // The instrument the running measurement uses; empty when none runs.
    QString runAddress() const;

    SpoView *view;
    const MainPresenter *panels;
    RunRecorder *recorder;
    QThreadPool *thread_pool;

signals:
    void started_signal();
    void finished_signal();
    // For the main window: its message box and the plot of the sweeps.
    void message_signal(const QString &text, bool error);
    void plot_reset_signal(const IntList &pixels, bool secondary);
    void curve_signal(const QString &pixel);
    void points_signal(const PointLists &points);

private:
    struct Run;
    void refuse(const QString &text);
    void showMessage(const QString &text, bool error);
    void showLatest();
    void ended();

    bool m_running = false;
    std::shared_ptr<Run> m_run;
};
