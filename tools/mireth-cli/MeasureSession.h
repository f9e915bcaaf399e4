// One command-line measurement: the engine runs on a thread of its own while
// the main thread waits for stop signals, for the answers to the manual
// switching prompts on standard input, and for the end of the run. Every
// measured point goes to the run's journal (MeasurementRun) and then to
// standard output as it arrives; engine messages and the progress line go to
// standard error.
#pragma once

#include "ProgressLine.h"
#include "SessionWait.h"

#include "models/ResultRecord.h"
#include "util/SettingsRecord.h"

#include <QString>

#include <atomic>

class LineInput;
class MeasurementRun;
class PointLists;
class SignalPipe;

class MeasureSession
{
public:
    struct Outcome
    {
        ResultRecord result;       // also what a stopped or failed run measured
        bool completed = false;
        bool rejected = false;     // the engine refused the settings
        bool failed = false;       // the run ended with a failure
        bool stopped = false;      // a stop signal or the end of input stopped it
        bool output_lost = false;  // standard output could not be written
        QString failure;           // the rejection or failure text
        QString switch_off_failure;
    };

    // `run` journals every point and closes its journal however it ends.
    MeasureSession(MeasurementRun &run, const SettingsRecord &record, SignalPipe &stop_signals, LineInput &input);
    ~MeasureSession();
    MeasureSession(const MeasureSession &) = delete;
    MeasureSession &operator=(const MeasureSession &) = delete;

    // The CSV heading of the streamed points.
    static QString heading(bool with_secondary);
    // One streamed point: pixel, voltage, current and the secondary current.
    static QString pointLine(int pixel, const PointLists &points, int row);

    Outcome run();

private:
    void runEngine();
    void loop();
    void requestStop();
    void wake();
    void onNext(const QString &pixel);
    void onData(const PointLists &points);
    void onMessage(const QString &text);
    void onSwitch(int pixel);
    void confirmPixel();
    void outputLost();

    MeasurementRun &m_run;
    const SettingsRecord m_record;
    LineInput &m_input;
    SessionWait m_wait;

    Outcome m_outcome;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop_requested{false};
    std::atomic<bool> m_output_lost{false};
    std::atomic<int> m_prompt_pixel{0};  // the pixel the user is asked to connect, 0 for none

    ProgressLine m_progress;
    // Kept by the measurement thread.
    int m_pixel = 0;
    int m_printed = 0;  // rows of the current pixel already streamed
};
