// Keeps the control panel's progress with a run: the steps measured out of
// the run's total, the pixel under way and the time left, estimated from the
// time per step and per pixel set-up seen so far (prompts to connect a pixel
// by hand do not count). Shown from an accepted Start to the run's end.
// Created by the analysis presenter.
#pragma once

#include "util/RunProgress.h"
#include "util/SettingsRecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariant>

class ControlView;
class QMessageBox;
class WorkerSignals;

class ProgressPresenter : public QObject
{
    Q_OBJECT

public:
    // `switch_dialog` is the prompt to connect a pixel by hand: while it is
    // open the run waits for the user.
    ProgressPresenter(ControlView *control_view, QMessageBox *switch_dialog, QObject *parent = nullptr);

    // The plan of a run: its pixels and the points each gives (the way back
    // of a reverse sweep included); empty for a sweep the engine rejects.
    static RunProgress planFor(const SettingsRecord &run);

    // An accepted Start: follows the run through its worker's notifications.
    void runStarted(const SettingsRecord &run, WorkerSignals *worker_signals);
    bool isRunning() const { return m_running; }
    const RunProgress &progress() const { return m_progress; }

    ControlView *control_view;

private:
    double now() const;
    void pixelStarted(const QString &pixel);
    void dataArrived(const QVariant &point_lists);
    void waitStarted();
    void waitEnded();
    void runFinished();
    void show();

    RunProgress m_progress;
    QElapsedTimer m_clock;
    int m_pixel = 0;
    bool m_running = false;
};
