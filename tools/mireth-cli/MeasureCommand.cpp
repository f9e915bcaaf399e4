/*
 * Takes one measurement from the command's arguments to its exit status. Settings or a save target
 * that will not do are refused before stop signals are caught and the engine is built. The session
 * then runs the measurement and returns an outcome, from which the status, the saving and finally
 * the fate of the journal follow. The journal is let go after a save, or when nothing was
 * measured; otherwise it is kept, so that measured points are not lost with the process.
 */
#include "MeasureCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"
#include "HistoryHook.h"
#include "LineInput.h"
#include "MeasureSession.h"
#include "MeasureSettings.h"
#include "SignalPipe.h"

#include "models/IVMeasurement.h"
#include "models/JournalRecovery.h"
#include "models/MeasurementRun.h"
#include "models/RunSettings.h"
#include "util/DataSaver.h"
#include "util/FilePathCheck.h"
#include "util/RunJournal.h"

#include <QDir>

#include <cstdio>
#include <stdexcept>

namespace MeasureCommand {

const char kHelp[] =
    "Usage: mireth-cli measure (--profile NAME | --settings FILE) [--address ADDR]\n"
    "                          [--out DIR] [--label TEXT] [--quiet]\n"
    "Runs one measurement with the settings of a stored profile or of an INI file\n"
    "in the profile format, read as the application reads a profile.\n"
    "\n"
    "  --profile NAME   a stored profile (see 'mireth-cli profiles')\n"
    "  --settings FILE  an INI file in the profile format\n"
    "  --address ADDR   the instrument to use instead of the one in the settings\n"
    "                   (a serial port or a network address); without it the\n"
    "                   settings must name one\n"
    "  --out DIR        save the result into DIR as \"Save Data\" does: one file per\n"
    "                   pixel, \"LABEL Pixel N.csv\", and \"Settings/LABEL Settings.csv\",\n"
    "                   numbered \" (2)\", \" (3)\" ... instead of overwriting; the data\n"
    "                   of a run that was stopped or failed is saved too\n"
    "  --label TEXT     the device label of the saved files (default: the settings')\n"
    "  --quiet          no progress line and no information messages; warnings,\n"
    "                   failures and prompts are still shown\n"
    "\n"
    "The settings are taken as the application's panels would take them; each\n"
    "value that had to change (outside a box's range, more decimals than the box\n"
    "holds, a pixel the switching does not offer or named twice) is named on\n"
    "standard error. Repeated pixels are measured once; settings without a pixel\n"
    "to measure, a label, folder or profile name with a control character, a\n"
    "label whose file names would be too long for the --out folder, and an\n"
    "address that is neither a serial port nor a network address are refused.\n"
    "\n"
    "Standard output: a CSV heading, then one line per measured point as it\n"
    "arrives: pixel,voltage,current (and secondary_current when the second\n"
    "channel's current is measured). Standard error: the measurement's messages,\n"
    "and a progress line with the time left when it is a terminal.\n"
    "\n"
    "Every measured point is also written to a journal in the profile folder;\n"
    "the journal is deleted once the result is saved. The journal of a run that\n"
    "was not saved (no --out, a failed save, or a killed program) stays, and the\n"
    "application offers its data as unsaved data at its next start.\n"
    "\n"
    "A saved run is also recorded in the run history (see 'mireth-cli history');\n"
    "a history that cannot be written is told on standard error and changes\n"
    "neither the files nor the exit status.\n"
    "\n"
    "With manual pixel switching and several pixels, \"Connect to pixel N, then\n"
    "press Enter\" asks for each pixel; the end of standard input stops the run.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run: the outputs are switched off and,\n"
    "with --out, the data measured so far is saved.\n"
    "\n"
    "Exit status: 0 completed, 1 the run or the saving failed, 2 settings rejected\n"
    "or unreadable (or a usage error), 130 stopped.\n";

namespace {

int usageError(const QString &problem)
{
    return CliRefusal::usageError(problem, kHelp);
}

using CliRefusal::rejected;

}  // namespace

// Goes from the fields to the folder and then to the lengths of all names; the first problem found
// is the one returned.
QString saveTargetProblem(const SettingsRecord &record, const QStringList &more_names)
{
    const SettingsSection saving = record.saving();
    const QString refusal = DataSaver::checkSaveFields(saving);
    if (!refusal.isEmpty())
        return refusal;
    const IntList pixels = record.pixels();
    const QString label = record.label();
    const QString folder = record.saveFolder();
    // With no pixels, 1 stands in, because the folder check needs some file name.
    const QString name = DataSaver::dataFileName(label, pixels.isEmpty() ? 1 : pixels.first());
    const auto [acceptable, message] = FilePathCheck::validSaveCheck(folder, name);
    if (!acceptable)
        return message;
    // Every name the save will take, numbered as it would be now.
    const QDir dir(folder);
    // A number makes a name longer: if "A Pixel 1.csv" exists, " (2)" adds four characters, which
    // can be what takes it over the limit. The result is relative to the folder, as the length
    // check gets the folder separately.
    const auto taken = [&dir](const QString &relative) {
        return dir.relativeFilePath(FilePathCheck::checkExisting(dir.filePath(relative)));
    };
    QStringList names{taken(DataSaver::resultsFileName(label)),
                      taken(QLatin1String(DataSaver::kSettingsFolder) + QLatin1Char('/')
                            + DataSaver::settingsFileName(label))};
    for (int pixel : pixels)
        names << taken(DataSaver::dataFileName(label, pixel));
    for (const QString &name : more_names)
        names << taken(name);
    return FilePathCheck::nameLengthProblem(folder, names);
}

namespace {

// Writes the result with the application's data-saving core; false when data
// that was measured could not be saved.
bool save(const MeasureSession::Outcome &outcome, const SettingsRecord &record, const SettingsSection &analysis,
          HistoryHook &history)
{
    Console &console = Console::instance();
    if (!outcome.completed) {
        // Lost output is named as a failure although the session ends such a run by a stop
        // request: nobody asked for that stop.
        console.error(outcome.failed || outcome.output_lost
                          ? QStringLiteral("Saving the data measured before the run failed.")
                          : QStringLiteral("Saving the data measured before the run was stopped."));
    }
    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(outcome.result), record,
                                                         record.saving(), analysis);
    for (const DataSaver::Message &message : report.messages) {
        if (message.error)
            console.error(message.text);
        else
            console.information(message.text);
    }
    // Has to follow the save, since the entry lists the files in the report. After a save that
    // failed it records nothing.
    history.recordSaved(outcome, record, analysis, report);
    // A run stopped before its first point may have nothing saved and still gives true, so run()
    // keeps the stopped status instead of turning it into a failure.
    return report.saved || outcome.result.isEmpty();
}

}  // namespace

// Where the unsaved data is, also with --quiet.
void sayJournal(const std::shared_ptr<RunJournal> &journal, bool keep)
{
    for (const JournalRecovery::Line &line : JournalRecovery::finish(journal, keep))
        Console::instance().error(line.text);
}

int run(const QStringList &arguments)
{
    const CliArguments args(arguments,
                            {QStringLiteral("--profile"), QStringLiteral("--settings"), QStringLiteral("--address"),
                             QStringLiteral("--out"), QStringLiteral("--label")},
                            {QStringLiteral("--quiet")});
    if (const std::optional<int> status = CliRefusal::handleUsage(args, kHelp))
        return *status;
    const bool by_profile = args.has(QStringLiteral("--profile"));
    // Equal means both options or neither, so exactly one source of settings gets past this line.
    if (by_profile == args.has(QStringLiteral("--settings")))
        return usageError(QStringLiteral("Give either --profile or --settings."));

    Console &console = Console::instance();
    const bool quiet = args.has(QStringLiteral("--quiet"));
    console.setQuiet(quiet);
    // With standard error sent to a file there is no progress line, while warnings and failures
    // still go there.
    console.setProgressEnabled(!quiet && Console::isTerminal(Console::kStandardError));

    const MeasureSettings::Request request = MeasureSettings::requestOf(args);
    const bool saving = request.out.has_value();
    const MeasureSettings::Loaded loaded = MeasureSettings::load(request);
    // Named once, before anything else is said: also --quiet keeps them.
    CliRefusal::sayChanges(loaded.changes);
    if (!loaded.record)
        return rejected(loaded.errors);
    const SettingsRecord record = *loaded.record;

    // Rejects a zero increment or equal start and end voltages; sends nothing.
    const RunSettings::From settings = RunSettings::from(record);
    // Only the refusal is used here; the run below is built from the record itself.
    if (!settings.settings)
        return rejected({settings.refusal});
    if (saving) {
        const QString problem = saveTargetProblem(record);
        if (!problem.isEmpty())
            return rejected({problem});
    }

    // Kept until the end, so that a signal while saving cannot cut a file short.
    SignalPipe stop_signals;
    // Without caught signals, Ctrl-C would by default end the process at once, and no stop request
    // would switch the outputs off.
    if (!stop_signals.isValid()) {
        console.error(QStringLiteral("The measurement cannot be started: stop signals cannot be caught."));
        return ExitCode::kRunFailed;
    }
    // Declared before the session, which refers to it, and so destroyed after it.
    LineInput input(Console::kStandardInput);

    IVMeasurement engine;
    MeasurementRun run(engine, record);
    // A warning does not stop the run. The journal may then be null, which sayJournal() accepts.
    const QString journal_warning = run.openJournal(RunJournal::folder(MeasureSettings::kSoftware));
    if (!journal_warning.isEmpty())
        console.error(journal_warning);
    const std::shared_ptr<RunJournal> journal = run.journal();
    // Its constructor takes the run's start time, so it belongs here: after the settings checks
    // and before the session runs.
    HistoryHook history;
    MeasureSession session(run, record, stop_signals, input);
    // Comes back only after a started measurement thread has been joined, so the outcome can be
    // read without a lock.
    const MeasureSession::Outcome outcome = session.run();

    // A run refused by the engine leaves here before any saving, so even with --out no files are
    // written and no history entry is made.
    if (outcome.rejected) {
        sayJournal(journal, false);
        return rejected({outcome.failure});
    }

    // The order of the tests decides when several flags hold. A run that fails after Ctrl-C exits
    // with 1, not 130; a stop requested just as the last point arrives gives 130 even if the run
    // completed.
    int status = ExitCode::kCompleted;
    if (outcome.failed) {
        console.error(outcome.failure);
        // A line of its own, since the outputs may still be on, whatever made the run fail.
        if (!outcome.switch_off_failure.isEmpty())
            console.error(MeasurementRun::switchOffText(outcome.switch_off_failure));
        status = ExitCode::kRunFailed;
    } else if (outcome.output_lost) {
        status = ExitCode::kRunFailed;
    } else if (outcome.stopped) {
        status = ExitCode::kStopped;
    } else if (!outcome.completed) {
        // An end that is neither completed nor explained by a flag above must not pass as success.
        status = ExitCode::kRunFailed;
    }
    // Also printed after a failed or stopped run; --quiet hides it.
    console.information(QStringLiteral("Measurement finished"));

    // Safe: saved, or nothing was measured.
    bool safe = outcome.result.isEmpty();
    // Without --out, a completed run with points keeps its journal and still exits with 0.
    if (saving) {
        safe = save(outcome, record, loaded.analysis, history);
        // Replaces an earlier status: a stopped run whose data cannot be saved exits with 1
        // instead of 130.
        if (!safe)
            status = ExitCode::kRunFailed;
    }
    // Comes after the save, so that if saving fails or the process dies meanwhile, the journal has
    // not yet been given up.
    sayJournal(journal, !safe);
    return status;
}

}  // namespace MeasureCommand
