/*
 * Saves what an unsaved run left in its journal, enters it in the run history and then releases
 * the journal. The order protects the data: the names are checked before a file is written, and
 * the release comes last, so a refusal or a failed save returns with the journal not released.
 */
#include "RecoverCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"
#include "MeasureSettings.h"

#include "history/RunHistory.h"
#include "history/SavedRun.h"
#include "models/JournalRecovery.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/RunJournal.h"

#include <cstdio>

namespace RecoverCommand {

const char kHelp[] =
    "Usage: mireth-cli recover [--out DIR] [--label TEXT]\n"
    "Saves the data of the newest measurement that was not saved (the program\n"
    "was killed, or a measure without --out), read from its journal as the\n"
    "application reads it when it offers that data at its start, and saves it as\n"
    "\"Save Data\" does: one file per pixel, \"LABEL Pixel N.csv\", and\n"
    "\"Settings/LABEL Settings.csv\", numbered \" (2)\", \" (3)\" ... instead of\n"
    "overwriting. The pixel area and irradiance of the results file are those of\n"
    "the \"Last Used\" profile, as in the application. The journal is deleted once\n"
    "the data is saved; older unsaved measurements stay for later.\n"
    "\n"
    "  --out DIR     save into DIR instead of the run's own save folder\n"
    "  --label TEXT  the device label of the saved files (default: the run's)\n"
    "\n"
    "Exit status: 0 saved, or nothing to recover; 1 the saving failed; 2 a usage\n"
    "error or a label or folder that cannot be used.\n";

namespace {

const QString kLastUsed = QStringLiteral("Last Used");

// What the window's results are worked out with after its start.
SettingsSection lastUsedAnalysis()
{
    const FileFunctions::ConfigReadResult read = FileFunctions::readConfigFile(MeasureSettings::kSoftware, kLastUsed);
    if (read.status == FileFunctions::ConfigReadResult::Status::Ok) {
        if (const std::optional<SettingsSection> analysis = FileFunctions::readAnalysisSection(read.sections))
            return *analysis;
    }
    // Reached when the profile is missing or malformed, or its analysis values cannot be read. The
    // recovery goes on with the defaults instead of failing.
    return FileFunctions::analysisDefaults();
}

// Builds the history entry of the recovered run. A history problem is printed but not returned, so
// it does not change the exit status: the data files are already written by then.
void record(const JournalRecovery::Recovered &recovered, const SettingsSection &saving,
            const SettingsSection &analysis, const DataSaver::Report &report)
{
    SavedRun saved;
    saved.result = DataSaver::resultColumns(recovered.result);
    saved.run = recovered.settings;
    // This section holds the folder and label given on the command line, while the run settings
    // above stay as they were recovered.
    saved.saving = saving;
    saved.analysis = analysis;
    saved.written_files = report.written_files;
    saved.started = recovered.started;
    // Its end is unknown, and so is whether it would have completed.
    saved.state = RunState::Failed;
    RunHistory history;
    const RunHistory::Outcome recorded = history.record(saved.toRecord());
    if (!recorded.problem.isEmpty())
        Console::instance().error(recorded.problem);
}

}  // namespace

int run(const QStringList &arguments)
{
    const CliArguments args(arguments, {QStringLiteral("--out"), QStringLiteral("--label")}, {});
    // A status here ends the command before the journal folder is looked at.
    if (const std::optional<int> status = CliRefusal::handleUsage(args, kHelp))
        return *status;

    Console &console = Console::instance();
    const JournalRecovery::Recovered recovered = JournalRecovery::recover(RunJournal::folder(MeasureSettings::kSoftware));
    // Printed before the test for a journal, so that what the search reported is shown even when
    // there is nothing to recover.
    for (const JournalRecovery::Line &line : recovered.lines) {
        if (line.error)
            console.error(line.text);
        else
            console.information(line.text);
    }
    if (!recovered.journal) {
        console.information(QStringLiteral("No unsaved measurement to recover."));
        return ExitCode::kCompleted;
    }

    // A copy of the run's own section: an option replaces its value only when given, and
    // recovered.settings is left as it was.
    SettingsSection saving = recovered.settings.saving();
    if (args.has(QStringLiteral("--out")))
        saving.set(QStringLiteral("save_directory"), args.value(QStringLiteral("--out")));
    if (args.has(QStringLiteral("--label")))
        saving.set(QStringLiteral("device_name"), args.value(QStringLiteral("--label")));
    // The second check runs only when the first finds nothing, so one reason at most is shown.
    // Both look at the section after the options are in, since those are the names the files will
    // get.
    QString refusal = DataSaver::checkSaveFields(saving);
    if (refusal.isEmpty())
        refusal = DataSaver::saveNamesProblem(saving);
    if (!refusal.isEmpty())
        return CliRefusal::rejected({refusal});

    // Read once and used for both the saved files and the history entry, so the two agree.
    const SettingsSection analysis = lastUsedAnalysis();
    const DataSaver::Report report =
        DataSaver::saveData(DataSaver::resultColumns(recovered.result), recovered.settings, saving, analysis);
    for (const DataSaver::Message &message : report.messages) {
        if (message.error)
            console.error(message.text);
        else
            console.information(message.text);
    }
    // The messages are already out, so the user has seen the reason. Returning here skips both the
    // history entry and the release.
    if (!report.saved)
        return ExitCode::kRunFailed;
    record(recovered, saving, analysis, report);
    // Errors from the release are printed, but the status stays completed because the data is
    // saved.
    for (const JournalRecovery::Line &line : JournalRecovery::release(recovered.journal)) {
        if (line.error)
            console.error(line.text);
        else
            console.information(line.text);
    }
    return ExitCode::kCompleted;
}

}  // namespace RecoverCommand
