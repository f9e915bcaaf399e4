#include "MeasureSession.h"

#include "Console.h"
#include "LineInput.h"
#include "SignalPipe.h"

#include "models/MeasurementRun.h"
#include "models/PointLists.h"
#include "models/RunPlan.h"
#include "vantrel/TextForm.h"

#include <QThread>

namespace {

const QString kMeasuringPixel = QStringLiteral("Measuring pixel ");

}  // namespace

MeasureSession::MeasureSession(MeasurementRun &run, const SettingsRecord &record, SignalPipe &stop_signals,
                               LineInput &input)
    : m_run(run), m_record(record), m_input(input), m_wait(stop_signals, input),
      m_progress(RunPlan::forRun(record))
{
}

MeasureSession::~MeasureSession() = default;

QString MeasureSession::heading(bool with_secondary)
{
    return with_secondary ? QStringLiteral("pixel,voltage,current,secondary_current")
                          : QStringLiteral("pixel,voltage,current");
}

QString MeasureSession::pointLine(int pixel, const PointLists &points, int row)
{
    QString line = QString::number(pixel) + QLatin1Char(',') + vantrel::textForm(points.voltage().at(row))
                   + QLatin1Char(',') + vantrel::textForm(points.primaryCurrent().at(row));
    if (points.hasSecondary())
        line += QLatin1Char(',') + vantrel::textForm(points.secondaryCurrent().at(row));
    return line;
}

MeasureSession::Outcome MeasureSession::run()
{
    if (!m_wait.isValid()) {
        m_outcome.failed = true;
        m_outcome.failure = QStringLiteral("The measurement could not be started: %1").arg(qt_error_string());
        return m_outcome;
    }
    m_progress.start();
    const bool with_secondary = m_record.secondaryCurrent();
    if (!Console::instance().data(heading(with_secondary))) {
        m_outcome.output_lost = true;
        return m_outcome;
    }

    // A stop signal that came since the signals were caught waits in their
    // pipe and is applied by the loop.
    // The measurement thread must not take the stop signals: they would
    // interrupt its instrument exchanges. It inherits the blocked mask.
    SignalPipe::blockInThisThread(true);
    QThread *thread = QThread::create([this] { runEngine(); });
    thread->start();
    SignalPipe::blockInThisThread(false);

    loop();
    thread->wait();
    delete thread;

    Console::instance().finishProgress();
    m_outcome.stopped = m_stop_requested && !m_output_lost;
    m_outcome.output_lost = m_output_lost;
    return m_outcome;
}

void MeasureSession::runEngine()
{
    MeasurementRun::Callbacks callbacks;
    callbacks.engine.message_callback = [this](const QString &text) { onMessage(text); };
    callbacks.engine.data_callback = [this](const PointLists &points) { onData(points); };
    callbacks.engine.switch_callback = [this](int pixel) { onSwitch(pixel); };
    callbacks.engine.next_callback = [this](const QString &pixel) { onNext(pixel); };
    callbacks.journal_failure_callback = [](const QString &text) { Console::instance().error(text); };
    const MeasurementRun::Outcome outcome = m_run.run(callbacks);
    m_outcome.result = outcome.result;
    m_outcome.completed = outcome.completed();
    m_outcome.rejected = outcome.end == MeasurementRun::End::Refused;
    m_outcome.failed = outcome.end == MeasurementRun::End::Failed || outcome.end == MeasurementRun::End::Busy;
    m_outcome.failure = outcome.failure;
    m_outcome.switch_off_failure = outcome.switch_off_failure;
    m_finished = true;
    wake();
}

void MeasureSession::wake()
{
    m_wait.wake();
}

void MeasureSession::loop()
{
    while (!m_finished) {
        const bool asking = m_prompt_pixel != 0 && !m_input.atEnd();
        const SessionWait::Woken woken = m_wait.wait(asking);
        if (woken.failed) {
            // Nothing can be waited for any more: do not leave the run unattended.
            requestStop();
            break;
        }
        if (woken.stop)
            requestStop();

        if (m_prompt_pixel != 0) {
            if (m_input.takeLine()) {
                confirmPixel();
            } else if (m_input.atEnd()) {
                m_prompt_pixel = 0;
                Console::instance().error(QStringLiteral("End of input: stopping the measurement."));
                requestStop();
            }
        }
    }
    // Answers and signals that come later are for a run that has ended.
}

void MeasureSession::requestStop()
{
    if (!m_stop_requested.exchange(true))
        Console::instance().error(QStringLiteral("Stopping the measurement: switching the outputs off."));
    m_run.stop();
}

void MeasureSession::confirmPixel()
{
    m_prompt_pixel = 0;
    // Before the engine goes on: the set-up that follows is measuring time.
    m_progress.waitEnded();
    m_run.confirmSwitch();
}

void MeasureSession::onNext(const QString &pixel)
{
    m_pixel = pixel.toInt();
    m_printed = 0;
    m_progress.pixelStarted(m_pixel);
    Console::instance().progress(m_progress.text());
}

void MeasureSession::onData(const PointLists &points)
{
    // Journaled already, also once standard output is gone: the run still
    // measures until it stops, and every point it measures is kept.
    m_progress.pointsMeasured(points.size());
    if (m_output_lost)
        return;
    // Each call carries the whole pixel so far; stream what is new.
    for (int row = m_printed; row < points.size(); ++row) {
        if (!Console::instance().data(pointLine(m_pixel, points, row))) {
            outputLost();
            return;
        }
        m_printed = row + 1;
    }
    Console::instance().progress(m_progress.text());
}

void MeasureSession::outputLost()
{
    if (m_output_lost.exchange(true))
        return;
    Console::instance().error(QStringLiteral("Standard output cannot be written any more."));
    requestStop();
}

void MeasureSession::onMessage(const QString &text)
{
    // Progress is information; warnings and failures are always shown.
    if (text.startsWith(kMeasuringPixel))
        Console::instance().information(text);
    else
        Console::instance().error(text);
}

void MeasureSession::onSwitch(int pixel)
{
    m_progress.waitStarted();
    Console::instance().prompt(QStringLiteral("Connect to pixel %1, then press Enter").arg(pixel));
    m_prompt_pixel = pixel;
    wake();
}
