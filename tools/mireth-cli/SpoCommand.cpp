#include "SpoCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"
#include "LineInput.h"
#include "MeasureCommand.h"
#include "MeasureSession.h"
#include "MeasureSettings.h"
#include "SessionWait.h"
#include "SignalPipe.h"

#include "models/CampaignSettings.h"
#include "models/IVMeasurement.h"
#include "models/StabilisedPower.h"
#include "models/StabilisedPowerFile.h"
#include "models/StabilisedPowerRule.h"
#include "util/DataSaver.h"
#include "util/RunJournal.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"

#include <QThread>

#include <atomic>
#include <cstdio>
#include <optional>

namespace SpoCommand {

const char kHelp[] =
    "Usage: mireth-cli spo (--profile NAME | --settings FILE) [--address ADDR]\n"
    "                      [--out DIR] [--label TEXT] [--quiet]\n"
    "                      [--limit TIME] [--track TIME] [--tracker ALGORITHM]\n"
    "Measures the stabilised power output of each pixel of the settings: a sweep\n"
    "out and back with the settings' voltages (reverse sweep on, whatever the\n"
    "settings say), then a hold at the voltage of the sweep's maximum power until\n"
    "the power changes by less than 0.2 % per minute, judged over the last half\n"
    "of the hold (10 s to 60 s of it), or until the time limit; then, with\n"
    "--track, the maximum power point tracker from there.\n"
    "\n"
    "  --profile, --settings, --address, --out, --label, --quiet\n"
    "                   as for 'mireth-cli measure'\n"
    "  --limit TIME     the longest hold (default 10m); as 90s, 10m, 1.5h or seconds\n"
    "  --track TIME     track the maximum power point this long after the hold\n"
    "                   (default: no tracking)\n"
    "  --tracker ALGORITHM\n"
    "                   settling (default) or perturb-observe, optionally with a\n"
    "                   step in volts and a delay: \"settling,0.005,30s\"\n"
    "\n"
    "Standard output: a CSV heading, then one line per point as it arrives:\n"
    "pixel,phase,time,voltage,current,power with phase sweep (time empty), hold\n"
    "or track (time in seconds since the hold began); power is delivered power,\n"
    "-voltage * current. Standard error: the messages and, per pixel, the\n"
    "figures.\n"
    "\n"
    "With --out: \"LABEL Pixel N.csv\" (the sweep), \"LABEL Pixel N Stabilised.csv\"\n"
    "(Time (s),V (V),I (A),P (W), written line by line during the hold),\n"
    "\"LABEL Results.csv\" with the sweep's usual columns followed by the\n"
    "stabilised figures (Stabilised V, Stabilised Pmax, Stabilised Efficiency\n"
    "with a pixel area, Settling Time, Hold Time, Final Drift, Hold End, Sweep\n"
    "Forward Pmax, Sweep Reverse Pmax, Hysteresis Index, Tracked Pmax), and the\n"
    "settings file. Forward is the sweep's way out, Reverse its way back; the\n"
    "hysteresis index is (reverse - forward) / reverse. The settling time is\n"
    "from when on the power stayed within 1 % of the stabilised power.\n"
    "\n"
    "Every sweep point is also written to the run journal, as for 'measure'.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run: the outputs are switched off and,\n"
    "with --out, what was measured is saved. With manual pixel switching, one\n"
    "pixel at a time.\n"
    "\n"
    "Exit status: 0 completed, 1 the run or the saving failed, 2 settings rejected\n"
    "or unreadable (or a usage error), 130 stopped.\n";

namespace {

const QString kMeasuringPixel = QStringLiteral("Measuring pixel ");

QString real(const std::optional<double> &value, const char *unit, double scale = 1.0)
{
    return value ? vantrel::textForm(*value * scale) + QLatin1String(unit) : QStringLiteral("none");
}

QString summary(int pixel, const StabilisedPowerFigures &f)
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

// The measurement's thread runs the run; the main thread waits for stop
// signals and its end.
class Session
{
public:
    Session(StabilisedPower &spo, IVMeasurement &engine, SignalPipe &stop_signals, LineInput &input, RunJournal *journal)
        : m_spo(spo), m_engine(engine), m_wait(stop_signals, input), m_journal(journal)
    {
    }

    StabilisedPower::Outcome run()
    {
        if (!m_wait.isValid()) {
            m_outcome.failed = true;
            m_outcome.failure = QStringLiteral("The measurement could not be started: %1").arg(qt_error_string());
            return m_outcome;
        }
        if (!line(QStringLiteral("pixel,phase,time,voltage,current,power"))) {
            m_outcome.failed = true;
            return m_outcome;
        }
        m_engine.clearStop();
        SignalPipe::blockInThisThread(true);
        QThread *thread = QThread::create([this] { measure(); });
        thread->start();
        SignalPipe::blockInThisThread(false);
        while (!m_finished) {
            const SessionWait::Woken woken = m_wait.wait(false);
            if (woken.stop || woken.failed)
                requestStop();
            if (woken.failed)
                break;
        }
        thread->wait();
        delete thread;
        if (m_output_lost)
            m_outcome.failed = true;
        return m_outcome;
    }

    bool outputLost() const { return m_output_lost; }

private:
    void measure()
    {
        StabilisedPower::Callbacks callbacks;
        callbacks.message = [](const QString &text) {
            if (text.startsWith(kMeasuringPixel))
                Console::instance().information(text);
            else
                Console::instance().error(text);
        };
        callbacks.next = [this](const QString &pixel) {
            if (m_journal)
                m_journal->pixelDone();
            m_pixel = pixel.toInt();
            m_printed = 0;
        };
        callbacks.data = [this](const PointLists &points) {
            if (m_journal)
                m_journal->appendLatest(m_pixel, points);
            for (; m_printed < points.size(); ++m_printed) {
                const double v = points.voltage().at(m_printed);
                const double i = points.primaryCurrent().at(m_printed);
                line(QStringLiteral("%1,sweep,,%2,%3,%4")
                         .arg(m_pixel)
                         .arg(vantrel::textForm(v), vantrel::textForm(i), vantrel::textForm(-v * i)));
            }
        };
        callbacks.reading = [this](const StabilisedPower::Reading &r) {
            line(QStringLiteral("%1,%2,%3,%4,%5,%6")
                     .arg(r.pixel)
                     .arg(r.phase == StabilisedPower::Phase::Hold ? QStringLiteral("hold") : QStringLiteral("track"),
                          vantrel::textForm(r.time), vantrel::textForm(r.voltage), vantrel::textForm(r.current),
                          vantrel::textForm(r.power)));
        };
        callbacks.figures = [](int pixel, const StabilisedPowerFigures &figures) {
            Console::instance().information(summary(pixel, figures));
        };
        m_outcome = m_spo.run(callbacks);
        if (m_journal)
            m_journal->close();
        m_finished = true;
        m_wait.wake();
    }

    // False once standard output is gone: the run is stopped, the points
    // still go to the journal and the files.
    bool line(const QString &text)
    {
        if (m_output_lost)
            return false;
        if (Console::instance().data(text))
            return true;
        if (!m_output_lost.exchange(true)) {
            Console::instance().error(QStringLiteral("Standard output cannot be written any more."));
            requestStop();
        }
        return false;
    }

    void requestStop()
    {
        if (!m_stop_requested.exchange(true))
            Console::instance().error(QStringLiteral("Stopping the measurement: switching the outputs off."));
        m_engine.setStop();
    }

    StabilisedPower &m_spo;
    IVMeasurement &m_engine;
    SessionWait m_wait;
    RunJournal *m_journal;
    StabilisedPower::Outcome m_outcome;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop_requested{false};
    std::atomic<bool> m_output_lost{false};
    int m_pixel = 0;
    int m_printed = 0;
};

int usageError(const QString &problem)
{
    return CliRefusal::usageError(problem, kHelp);
}

}  // namespace

int run(const QStringList &arguments)
{
    const CliArguments args(arguments,
                            {QStringLiteral("--profile"), QStringLiteral("--settings"), QStringLiteral("--address"),
                             QStringLiteral("--out"), QStringLiteral("--label"), QStringLiteral("--limit"),
                             QStringLiteral("--track"), QStringLiteral("--tracker")},
                            {QStringLiteral("--quiet")});
    if (args.help()) {
        std::fputs(kHelp, stdout);
        return ExitCode::kCompleted;
    }
    if (!args.ok())
        return usageError(args.error());
    if (!args.positional().isEmpty())
        return usageError(QStringLiteral("Unexpected argument %1.").arg(args.positional().first()));
    if (args.has(QStringLiteral("--profile")) == args.has(QStringLiteral("--settings")))
        return usageError(QStringLiteral("Give either --profile or --settings."));

    StabilisedPower::Options options;
    options.time_limit = StabilisedPowerRule::kDefaultTimeLimit;
    for (const QString &name : {QStringLiteral("--limit"), QStringLiteral("--track")}) {
        if (!args.has(name))
            continue;
        const std::optional<double> seconds = TimeText::parseDuration(args.value(name));
        if (!seconds || !(*seconds > 0.0))
            return usageError(QStringLiteral("%1 takes a duration above zero, as 90s, 10m or 1.5h; not \"%2\".")
                                  .arg(name, args.value(name)));
        (name == QLatin1String("--limit") ? options.time_limit : options.track_time) = *seconds;
    }
    if (args.has(QStringLiteral("--tracker"))) {
        CampaignSettings tracker;
        if (!tracker.setTracker(args.value(QStringLiteral("--tracker"))))
            return usageError(QStringLiteral("--tracker takes settling or perturb-observe, optionally with a step "
                                             "and a delay; not \"%1\".")
                                  .arg(args.value(QStringLiteral("--tracker"))));
        options.tracker = tracker.tracker;
    }

    Console &console = Console::instance();
    const bool quiet = args.has(QStringLiteral("--quiet"));
    console.setQuiet(quiet);

    const MeasureSettings::Request request = MeasureSettings::requestOf(args);
    const bool saving = request.out.has_value();
    const MeasureSettings::Loaded loaded = MeasureSettings::load(request);
    CliRefusal::sayChanges(loaded.changes);
    if (!loaded.record)
        return CliRefusal::rejected(loaded.errors);
    const SettingsSection save_fields = loaded.record->section(QStringLiteral("SAVING"));
    if (saving) {
        options.save_directory = save_fields.toText(QStringLiteral("save_directory"));
        options.device_name = save_fields.toText(QStringLiteral("device_name"));
    }

    IVMeasurement engine;
    StabilisedPower spo(engine, *loaded.record, loaded.analysis, options);
    if (!spo.problem().isEmpty())
        return CliRefusal::rejected({spo.problem()});
    const SettingsRecord record = spo.record();
    if (saving) {
        QStringList stabilised;
        for (int pixel : record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")))
            stabilised << StabilisedPowerFile::fileName(options.device_name, pixel);
        const QString problem = MeasureCommand::saveTargetProblem(record, stabilised);
        if (!problem.isEmpty())
            return CliRefusal::rejected({problem});
    }

    SignalPipe stop_signals;
    if (!stop_signals.isValid()) {
        console.error(QStringLiteral("The measurement cannot be started: stop signals cannot be caught."));
        return ExitCode::kRunFailed;
    }
    LineInput input(Console::kStandardInput);
    RunJournal journal(RunJournal::folder(MeasureSettings::kSoftware));
    if (!journal.open(record))
        console.error(QStringLiteral("Crash protection is off for this run: the journal cannot be written (%1).")
                          .arg(journal.errorString()));
    Session session(spo, engine, stop_signals, input, journal.isOpen() ? &journal : nullptr);
    const StabilisedPower::Outcome outcome = session.run();

    int status = ExitCode::kCompleted;
    if (outcome.failed) {
        if (!outcome.failure.isEmpty())
            console.error(outcome.failure);
        if (!outcome.switch_off_failure.isEmpty())
            console.error(QStringLiteral("Outputs could not be switched off: ") + outcome.switch_off_failure);
        status = ExitCode::kRunFailed;
    } else if (outcome.stopped) {
        status = ExitCode::kStopped;
    }
    console.information(QStringLiteral("Measurement finished"));

    bool safe = outcome.sweeps.isEmpty();
    if (saving && !outcome.sweeps.isEmpty()) {
        if (!outcome.completed)
            console.error(outcome.failed ? QStringLiteral("Saving the data measured before the run failed.")
                                         : QStringLiteral("Saving the data measured before the run was stopped."));
        DataSaver::ExtraResults extra;
        extra.headings = StabilisedPowerFigures::resultsHeadings();
        for (const auto &entry : outcome.figures)
            extra.values.insert(entry.first, entry.second.resultsValues());
        const DataSaver::Report report =
            DataSaver::saveData(DataSaver::resultColumns(outcome.sweeps), record, save_fields, loaded.analysis, extra);
        for (const DataSaver::Message &message : report.messages) {
            if (message.error)
                console.error(message.text);
            else
                console.information(message.text);
        }
        safe = report.saved;
        if (!safe)
            status = ExitCode::kRunFailed;
    }
    MeasureCommand::finishJournal(journal, !safe);
    return status;
}

}  // namespace SpoCommand
