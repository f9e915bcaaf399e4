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
#include "util/DataSaver.h"
#include "util/FilePathCheck.h"
#include "util/RunJournal.h"

#include <QDir>
#include <QFileInfo>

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

// Refuses a save target that would only fail after the measurement.
QString saveTargetProblem(const SettingsRecord &record)
{
    const SettingsSection saving = record.section(QStringLiteral("SAVING"));
    const QString refusal = DataSaver::checkSaveFields(saving);
    if (!refusal.isEmpty())
        return refusal;
    const IntList pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    const QString label = saving.toText(QStringLiteral("device_name"));
    const QString folder = saving.toText(QStringLiteral("save_directory"));
    const QString name = DataSaver::dataFileName(label, pixels.isEmpty() ? 1 : pixels.first());
    const auto [acceptable, message] = FilePathCheck::validSaveCheck(folder, name);
    if (!acceptable)
        return message;
    // Every name the save will take, numbered as it would be now.
    const QDir dir(folder);
    const auto taken = [&dir](const QString &relative) {
        return dir.relativeFilePath(FilePathCheck::checkExisting(dir.filePath(relative)));
    };
    QStringList names{taken(DataSaver::resultsFileName(label)),
                      taken(QLatin1String(DataSaver::kSettingsFolder) + QLatin1Char('/')
                            + DataSaver::settingsFileName(label))};
    for (int pixel : pixels)
        names << taken(DataSaver::dataFileName(label, pixel));
    return FilePathCheck::nameLengthProblem(folder, names);
}

// Writes the result with the application's data-saving core; false when data
// that was measured could not be saved.
bool save(const MeasureSession::Outcome &outcome, const SettingsRecord &record, const SettingsSection &analysis,
          HistoryHook &history)
{
    Console &console = Console::instance();
    if (!outcome.completed) {
        console.error(outcome.failed || outcome.output_lost
                          ? QStringLiteral("Saving the data measured before the run failed.")
                          : QStringLiteral("Saving the data measured before the run was stopped."));
    }
    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(outcome.result), record,
                                                         record.section(QStringLiteral("SAVING")), analysis);
    for (const DataSaver::Message &message : report.messages) {
        if (message.error)
            console.error(message.text);
        else
            console.information(message.text);
    }
    history.recordSaved(outcome, record, analysis, report);
    return report.saved || outcome.result.isEmpty();
}

// The journal goes once its points are safe elsewhere or there were none;
// otherwise it stays for the application to recover, and the user is told where.
void finishJournal(RunJournal &journal, bool keep)
{
    Console &console = Console::instance();
    if (journal.path().isEmpty())
        return;  // never opened
    const QString path = QDir::toNativeSeparators(journal.path());
    if (!keep) {
        if (!journal.remove())
            console.error(QStringLiteral("The measurement journal %1 cannot be deleted.").arg(path));
        return;
    }
    journal.close();
    if (!QFileInfo::exists(journal.path()))
        return;
    if (journal.failed())
        console.error(QStringLiteral("The data is not saved; the journal %1 keeps the points measured before it "
                                     "failed, and Kestova Mireth offers them at its next start.")
                          .arg(path));
    else
        console.error(QStringLiteral("The data is not saved; the journal %1 keeps it, and Kestova Mireth offers it "
                                     "at its next start.")
                          .arg(path));
}

}  // namespace

int run(const QStringList &arguments)
{
    const CliArguments args(arguments,
                            {QStringLiteral("--profile"), QStringLiteral("--settings"), QStringLiteral("--address"),
                             QStringLiteral("--out"), QStringLiteral("--label")},
                            {QStringLiteral("--quiet")});
    if (args.help()) {
        std::fputs(kHelp, stdout);
        return ExitCode::kCompleted;
    }
    if (!args.ok())
        return usageError(args.error());
    if (!args.positional().isEmpty())
        return usageError(QStringLiteral("Unexpected argument %1.").arg(args.positional().first()));
    const bool by_profile = args.has(QStringLiteral("--profile"));
    if (by_profile == args.has(QStringLiteral("--settings")))
        return usageError(QStringLiteral("Give either --profile or --settings."));

    Console &console = Console::instance();
    const bool quiet = args.has(QStringLiteral("--quiet"));
    console.setQuiet(quiet);
    console.setProgressEnabled(!quiet && Console::isTerminal(Console::kStandardError));

    const MeasureSettings::Request request = MeasureSettings::requestOf(args);
    const bool saving = request.out.has_value();
    const MeasureSettings::Loaded loaded = MeasureSettings::load(request);
    // Named once, before anything else is said: also --quiet keeps them.
    CliRefusal::sayChanges(loaded.changes);
    if (!loaded.record)
        return rejected(loaded.errors);
    const SettingsRecord record = *loaded.record;

    IVMeasurement engine;
    try {
        // Rejects a zero increment or equal start and end voltages; sends nothing.
        engine.updateSettings(record);
    } catch (const std::exception &rejection) {
        return rejected({QString::fromUtf8(rejection.what())});
    }
    if (saving) {
        const QString problem = saveTargetProblem(record);
        if (!problem.isEmpty())
            return rejected({problem});
    }

    // Kept until the end, so that a signal while saving cannot cut a file short.
    SignalPipe stop_signals;
    if (!stop_signals.isValid()) {
        console.error(QStringLiteral("The measurement cannot be started: stop signals cannot be caught."));
        return ExitCode::kRunFailed;
    }
    LineInput input(Console::kStandardInput);

    RunJournal journal(RunJournal::folder(MeasureSettings::kSoftware));
    if (!journal.open(record)) {
        console.error(QStringLiteral("Crash protection is off for this run: the journal cannot be written (%1).")
                          .arg(journal.errorString()));
    }
    HistoryHook history;
    MeasureSession session(engine, record, stop_signals, input, journal.isOpen() ? &journal : nullptr);
    const MeasureSession::Outcome outcome = session.run();

    if (outcome.rejected) {
        finishJournal(journal, false);
        return rejected({outcome.failure});
    }

    int status = ExitCode::kCompleted;
    if (outcome.failed) {
        console.error(outcome.failure);
        if (!outcome.switch_off_failure.isEmpty())
            console.error(QStringLiteral("Outputs could not be switched off: ") + outcome.switch_off_failure);
        status = ExitCode::kRunFailed;
    } else if (outcome.output_lost) {
        status = ExitCode::kRunFailed;
    } else if (outcome.stopped) {
        status = ExitCode::kStopped;
    } else if (!outcome.completed) {
        status = ExitCode::kRunFailed;
    }
    console.information(QStringLiteral("Measurement finished"));

    // Safe: saved, or nothing was measured.
    bool safe = outcome.result.isEmpty();
    if (saving) {
        safe = save(outcome, record, loaded.analysis, history);
        if (!safe)
            status = ExitCode::kRunFailed;
    }
    finishJournal(journal, !safe);
    return status;
}

}  // namespace MeasureCommand
