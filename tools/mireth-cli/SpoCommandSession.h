// One command-line stabilised power output: the measurement runs on a
// thread of its own while the main thread waits for stop signals and its
// end. Every sweep point (once journaled) and every reading of the holds
// go to standard output as one CSV table; messages, a journal failure and
// each pixel's figures go to standard error. Used by "mireth-cli spo".
#pragma once

#include "SessionWait.h"

#include "models/StabilisedPower.h"

#include <atomic>

class IVMeasurement;
class LineInput;
class SignalPipe;

class SpoCommandSession
{
public:
    SpoCommandSession(StabilisedPower &spo, IVMeasurement &engine, SignalPipe &stop_signals, LineInput &input);
    SpoCommandSession(const SpoCommandSession &) = delete;
    SpoCommandSession &operator=(const SpoCommandSession &) = delete;

    static const char *const kHeading;  // "pixel,phase,time,voltage,current,power"
    // The figures of a pixel as one line.
    static QString summary(int pixel, const StabilisedPowerFigures &figures);

    StabilisedPower::Outcome run();

private:
    void measure();
    // False once standard output is gone: the run is stopped, the points
    // still go to the journal and the files.
    bool line(const QString &text);
    void requestStop();

    StabilisedPower &m_spo;
    IVMeasurement &m_engine;
    SessionWait m_wait;
    StabilisedPower::Outcome m_outcome;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop_requested{false};
    std::atomic<bool> m_output_lost{false};
    // Kept by the measurement thread.
    int m_pixel = 0;
    int m_printed = 0;  // rows of the pixel's sweep already streamed
};
