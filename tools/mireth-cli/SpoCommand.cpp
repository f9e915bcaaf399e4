/*
 * Runs one stabilised power measurement from the command line and turns its outcome into an exit
 * status. The arguments are checked, the settings loaded and the measurement built first; each of
 * these steps can refuse and return before the session starts. The session then drives the
 * measurement, and what it brings back is saved, entered in the history and reported together with
 * the journal. The status begins as completed and is replaced by the stopped or the failed one; a
 * failed save overrides even a stopped run.
 */
#include "SpoCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"
#include "HistoryHook.h"
#include "LineInput.h"
#include "MeasureCommand.h"
#include "MeasureSettings.h"
#include "SpoCommandSession.h"
#include "SignalPipe.h"

#include "models/CampaignSettings.h"
#include "models/IVMeasurement.h"
#include "models/StabilisedPower.h"
#include "models/StabilisedPowerFile.h"
#include "models/StabilisedPowerRule.h"
#include "util/DataSaver.h"
#include "util/RunJournal.h"
#include "util/TimeText.h"

#include <cstdio>
#include <optional>

namespace SpoCommand {

// The figures in this text are typed in, not taken from the constants: a change of
// StabilisedPowerRule::kDefaultTimeLimit, say, has to be made here too.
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
    "Every sweep point is also written to the run journal, and the saved sweeps\n"
    "are recorded in the run history, as for 'measure'.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run: the outputs are switched off and,\n"
    "with --out, what was measured is saved. With manual pixel switching, one\n"
    "pixel at a time.\n"
    "\n"
    "Exit status: 0 completed, 1 the run or the saving failed, 2 settings rejected\n"
    "or unreadable (or a usage error), 130 stopped.\n";

namespace {

// Ties the refusal to this command's help text; run() returns the result directly as its exit
// status.
int usageError(const QString &problem)
{
    return CliRefusal::usageError(problem, kHelp);
}

}  // namespace

int run(const QStringList &arguments)
{
    // --quiet stands in the second list because it is a bare flag; the options of the first list
    // carry a value.
    const CliArguments args(arguments,
                            {QStringLiteral("--profile"), QStringLiteral("--settings"), QStringLiteral("--address"),
                             QStringLiteral("--out"), QStringLiteral("--label"), QStringLiteral("--limit"),
                             QStringLiteral("--track"), QStringLiteral("--tracker")},
                            {QStringLiteral("--quiet")});
    // Asked before ok(), so that a request for help wins over a complaint about the other words.
    if (args.help()) {
        std::fputs(kHelp, stdout);
        return ExitCode::kCompleted;
    }
    if (!args.ok())
        return usageError(args.error());
    if (!args.positional().isEmpty())
        return usageError(QStringLiteral("Unexpected argument %1.").arg(args.positional().first()));
    // Equal answers mean both options or neither, and both cases are refused; only exactly one of
    // them passes.
    if (args.has(QStringLiteral("--profile")) == args.has(QStringLiteral("--settings")))
        return usageError(QStringLiteral("Give either --profile or --settings."));

    StabilisedPower::Options options;
    // Only the hold's limit gets its default here; without --track, track_time keeps the value
    // Options gives it.
    options.time_limit = StabilisedPowerRule::kDefaultTimeLimit;
    // Both options share the parsing and the check. The conditional at the end of the loop selects
    // the field to assign to: time_limit for --limit, otherwise track_time.
    for (const QString &name : {QStringLiteral("--limit"), QStringLiteral("--track")}) {
        if (!args.has(name))
            continue;
        const std::optional<double> seconds = TimeText::parseDuration(args.value(name));
        // Written as "not above zero" so that a NaN is refused as well, which a test for <= 0
        // would let through. 1.5h passes as 5400 seconds.
        if (!seconds || !(*seconds > 0.0))
            return usageError(QStringLiteral("%1 takes a duration above zero, as 90s, 10m or 1.5h; not \"%2\".")
                                  .arg(name, args.value(name)));
        (name == QLatin1String("--limit") ? options.time_limit : options.track_time) = *seconds;
    }
    if (args.has(QStringLiteral("--tracker"))) {
        // A temporary CampaignSettings, used only to borrow its setTracker() parser; nothing but
        // the parsed tracker is kept.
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
    // Said before the record is tested, so that the changes are shown even when the settings are
    // then rejected.
    CliRefusal::sayChanges(loaded.changes);
    if (!loaded.record)
        return CliRefusal::rejected(loaded.errors);
    if (saving) {
        // Filled in only with --out. The label also builds the names of the stabilised files that
        // are checked further down.
        options.save_directory = loaded.record->saveFolder();
        options.device_name = loaded.record->label();
    }

    // The session below keeps references to the engine and to spo, so both have to be declared
    // before it and outlive it.
    IVMeasurement engine;
    StabilisedPower spo(engine, *loaded.record, loaded.analysis, options);
    if (!spo.problem().isEmpty())
        return CliRefusal::rejected({spo.problem()});
    // From here on the measurement's own record counts, not the loaded one: the two can differ, as
    // the reverse sweep is on whatever the settings say.
    const SettingsRecord record = spo.record();
    if (saving) {
        QStringList stabilised;
        for (int pixel : record.pixels())
            stabilised << StabilisedPowerFile::fileName(options.device_name, pixel);
        // Checked before anything is measured, so that an unusable target is refused now and not
        // after a long hold. The per-pixel hold files are named explicitly because this command
        // writes them besides the sweep's usual files.
        const QString problem = MeasureCommand::saveTargetProblem(record, stabilised);
        if (!problem.isEmpty())
            return CliRefusal::rejected({problem});
    }

    // Set up after the last refusal of the settings. Without it a stop could not lead to an
    // orderly switch-off, so the run is not started.
    SignalPipe stop_signals;
    if (!stop_signals.isValid()) {
        console.error(QStringLiteral("The measurement cannot be started: stop signals cannot be caught."));
        return ExitCode::kRunFailed;
    }
    LineInput input(Console::kStandardInput);
    // A warning from the journal is reported but does not keep the run from starting.
    const QString journal_warning = spo.openJournal(RunJournal::folder(MeasureSettings::kSoftware));
    if (!journal_warning.isEmpty())
        console.error(journal_warning);
    SpoCommandSession session(spo, engine, stop_signals, input);
    HistoryHook history;
    const StabilisedPower::Outcome outcome = session.run();

    int status = ExitCode::kCompleted;
    // Failure is tested before the stop, since a run can be both. When standard output is lost,
    // the session asks for a stop and also marks the run failed, possibly without a failure text,
    // so the status is kRunFailed and the empty text is skipped.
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

    // With no sweeps there is nothing to lose, which counts as safe. Sweeps measured without --out
    // leave this false, and sayJournal() is told so.
    bool safe = outcome.sweeps.isEmpty();
    if (saving && !outcome.sweeps.isEmpty()) {
        if (!outcome.completed)
            console.error(outcome.failed ? QStringLiteral("Saving the data measured before the run failed.")
                                         : QStringLiteral("Saving the data measured before the run was stopped."));
        DataSaver::ExtraResults extra;
        extra.headings = StabilisedPowerFigures::resultsHeadings();
        // The values go under the headings set above, so resultsValues() and resultsHeadings()
        // must keep the same order.
        for (const auto &entry : outcome.figures)
            extra.values.insert(entry.first, entry.second.resultsValues());
        const DataSaver::Report report =
            DataSaver::saveData(DataSaver::resultColumns(outcome.sweeps), record, record.saving(), loaded.analysis, extra);
        for (const DataSaver::Message &message : report.messages) {
            if (message.error)
                console.error(message.text);
            else
                console.information(message.text);
        }
        history.recordSaved(outcome.sweeps, RunStates::ofEnd(outcome.completed, outcome.failed), record,
                            loaded.analysis, report);
        // Only a successful save makes the data safe; a failed one turns a completed or stopped
        // status into kRunFailed.
        safe = report.saved;
        if (!safe)
            status = ExitCode::kRunFailed;
    }
    MeasureCommand::sayJournal(spo.journal(), !safe);
    return status;
}

}  // namespace SpoCommand
