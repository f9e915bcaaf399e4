/*
 * Drives one stabilised power run on a worker thread and streams its points as CSV rows. run()
 * writes the heading, starts measure() and waits until the worker reports its end; the callbacks
 * set up in measure() print through line(). A stop signal, a failed wait and a lost standard
 * output all lead to requestStop(). While the worker lives, m_outcome belongs to it: the main
 * thread touches it only before the start and after the join.
 */
#include "SpoCommandSession.h"

#include "Console.h"
#include "LineInput.h"
#include "SignalPipe.h"

#include "models/IVMeasurement.h"
#include "vantrel/TextForm.h"

#include <QThread>

#include <optional>

namespace {

// Must match the start of the measurement's progress message; with another wording, progress would
// be printed as an error.
const QString kMeasuringPixel = QStringLiteral("Measuring pixel ");

// The unit brings its own leading space; a missing value gives "none" without a unit.
QString real(const std::optional<double> &value, const char *unit)
{
    return value ? vantrel::textForm(*value) + QLatin1String(unit) : QStringLiteral("none");
}

}  // namespace

const char *const SpoCommandSession::kHeading = "pixel,phase,time,voltage,current,power";

// The eleven placeholders are filled in three calls, since one call of arg() takes at most nine
// strings: %1 first, then %2 to %9, then %10 and %11.
QString SpoCommandSession::summary(int pixel, const StabilisedPowerFigures &f)
{
    return QStringLiteral("Pixel %1: %2; stabilised power %3 at %4 (efficiency %5), settled after %6, held %7; "
                          "sweep forward %8, reverse %9, hysteresis index %10%11")
        .arg(pixel)
        .arg(StabilisedPowerFigures::endName(f.end), real(f.stabilised_power, " W"), real(f.sweep.hold_voltage, " V"),
             real(f.stabilised_efficiency, " %"), real(f.settling_time, " s"), real(f.hold_time, " s"),
             real(f.sweep.forward_pmax, " W"), real(f.sweep.reverse_pmax, " W"))
        .arg(real(f.sweep.hysteresis_index, ""),
             f.tracked_power ? QStringLiteral("; tracked %1").arg(real(f.tracked_power, " W")) : QString());
}

SpoCommandSession::SpoCommandSession(StabilisedPower &spo, IVMeasurement &engine, SignalPipe &stop_signals,
                                     LineInput &input)
    : m_spo(spo), m_engine(engine), m_wait(stop_signals, input)
{
}

StabilisedPower::Outcome SpoCommandSession::run()
{
    if (!m_wait.isValid()) {
        m_outcome.failed = true;
        m_outcome.failure = QStringLiteral("The measurement could not be started: %1").arg(qt_error_string());
        return m_outcome;
    }
    // No failure text is set here, because line() has already reported the loss.
    if (!line(QLatin1String(kHeading))) {
        m_outcome.failed = true;
        return m_outcome;
    }
    // Cleared before the worker starts; any later and a stop requested during the run could be
    // wiped out.
    m_engine.clearStop();
    // Blocked only around the start. A stop arriving in between stays pending and is delivered
    // once this thread unblocks.
    SignalPipe::blockInThisThread(true);
    QThread *thread = QThread::create([this] { measure(); });
    thread->start();
    SignalPipe::blockInThisThread(false);
    // A stop does not end the loop: the worker still has to wind down and set m_finished. A failed
    // wait does end it, after asking for the stop, and the join below then waits for the worker.
    while (!m_finished) {
        const SessionWait::Woken woken = m_wait.wait(false);
        if (woken.stop || woken.failed)
            requestStop();
        if (woken.failed)
            break;
    }
    thread->wait();
    delete thread;
    // Applied after the join, because measure() overwrites the whole outcome when the run returns.
    if (m_output_lost)
        m_outcome.failed = true;
    return m_outcome;
}

void SpoCommandSession::measure()
{
    StabilisedPower::Callbacks callbacks;
    callbacks.message_callback = [](const QString &text) {
        if (text.startsWith(kMeasuringPixel))
            Console::instance().information(text);
        else
            Console::instance().error(text);
    };
    callbacks.next_callback = [this](const QString &pixel) {
        m_pixel = pixel.toInt();
        m_printed = 0;
    };
    callbacks.data_callback = [this](const PointLists &points) {
        // Prints only the rows not yet streamed: with m_printed at 3 and five points in the list,
        // rows 3 and 4 go out.
        for (; m_printed < points.size(); ++m_printed) {
            const double v = points.voltage().at(m_printed);
            const double i = points.primaryCurrent().at(m_printed);
            line(QStringLiteral("%1,sweep,,%2,%3,%4")
                     .arg(m_pixel)
                     .arg(vantrel::textForm(v), vantrel::textForm(i), vantrel::textForm(-v * i)));
        }
    };
    callbacks.reading_callback = [this](const StabilisedPower::Reading &r) {
        line(QStringLiteral("%1,%2,%3,%4,%5,%6")
                 .arg(r.pixel)
                 .arg(r.phase == StabilisedPower::Phase::Hold ? QStringLiteral("hold") : QStringLiteral("track"),
                      vantrel::textForm(r.time), vantrel::textForm(r.voltage), vantrel::textForm(r.current),
                      vantrel::textForm(r.power)));
    };
    callbacks.figures_callback = [](int pixel, const StabilisedPowerFigures &figures) {
        Console::instance().information(summary(pixel, figures));
    };
    callbacks.journal_failure_callback = [](const QString &text) { Console::instance().error(text); };
    m_outcome = m_spo.run(callbacks);
    // The order matters: if the wake came before the flag, the main thread could find m_finished
    // still false and wait again with nothing left to wake it.
    m_finished = true;
    m_wait.wake();
}

bool SpoCommandSession::line(const QString &text)
{
    if (m_output_lost)
        return false;
    if (Console::instance().data(text))
        return true;
    // exchange() lets only the first failed write report the loss and request the stop.
    if (!m_output_lost.exchange(true)) {
        Console::instance().error(QStringLiteral("Standard output cannot be written any more."));
        requestStop();
    }
    return false;
}

// Called from both threads; the message appears once, while the engine's stop is set on each call.
void SpoCommandSession::requestStop()
{
    if (!m_stop_requested.exchange(true))
        Console::instance().error(QStringLiteral("Stopping the measurement: switching the outputs off."));
    m_engine.setStop();
}
