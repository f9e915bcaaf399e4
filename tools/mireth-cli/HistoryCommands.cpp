/*
 * Lists, exports and imports recorded runs for the command line. Each command parses its
 * arguments, lets handleUsage settle help and mistakes, then works on the configured history,
 * which is either a local file or the lab's database. Results go to standard output and messages
 * to standard error, so a script can read the results alone. A failed run or file sets the exit
 * status while the others go on, but a failed write to standard output ends an export or import at
 * once.
 */
#include "HistoryCommands.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"

#include "history/HistoryExport.h"
#include "history/HistoryImport.h"
#include "history/HistoryStore.h"
#include "history/RunHistory.h"
#include "models/CampaignFiles.h"
#include "util/FilePathCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>

namespace HistoryCommands {

// Goes to standard output for --help and to standard error after a usage error. The option names
// must match the lists given to CliArguments in history(), which decide what is accepted.
const char kHistoryHelp[] =
    "Usage: mireth-cli history [--label TEXT] [--since DATE] [--until DATE]\n"
    "                          [--instrument TEXT] [--campaign DIR] [--json]\n"
    "Lists the runs in the run history, newest first: one line per run with its\n"
    "id, start, how it ended, the number of pixels, the best efficiency, the\n"
    "instrument and the device label.\n"
    "\n"
    "  --label TEXT       runs whose device label contains TEXT (letter case ignored)\n"
    "  --since DATE       runs started on or after DATE: YYYY-MM-DD, or a date and\n"
    "                     time such as 2024-05-01T14:30 (local time unless an\n"
    "                     offset such as +02:00 or Z follows)\n"
    "  --until DATE       runs started on or before DATE (a date alone: to its end)\n"
    "  --instrument TEXT  runs whose instrument address contains TEXT\n"
    "  --campaign DIR     the rounds of the campaign in the folder DIR\n"
    "  --json             a JSON array of objects with the fields run_id, started,\n"
    "                     ended, state, label, pixels, instrument, best_efficiency,\n"
    "                     campaign, unsent\n"
    "\n"
    "The history is Runs.sqlite in LOCALAPPDATA/Kestova/Mireth, or the lab's\n"
    "PostgreSQL database named by MIRETH_DATABASE (postgresql://user@host:port/db,\n"
    "without a password: the password comes from a pgpass file) or set in the\n"
    "application. Exit status: 0 listed (also when no run matches), 1 the history\n"
    "cannot be read, 2 a usage error.\n";

const char kExportHelp[] =
    "Usage: mireth-cli export RUN_ID... --out DIR\n"
    "Writes the files of each run again into the folder DIR, byte for byte as they\n"
    "were saved: the data files, the results file and, in DIR/Settings, the\n"
    "settings file, under their saved names. A name that is taken gets \" (2)\",\n"
    "\" (3)\" ...: nothing is overwritten. The files written are printed, one a line.\n"
    "Run ids are those 'mireth-cli history' prints.\n"
    "\n"
    "Exit status: 0 every file written, 1 a run or a file could not be, 2 a usage\n"
    "error.\n";

const char kImportHelp[] =
    "Usage: mireth-cli import DIR...\n"
    "Records in the run history the measurements saved in the folders DIR: the data\n"
    "files \"LABEL Pixel N.csv\", the results file \"LABEL Results.csv\" and the\n"
    "settings file \"Settings/LABEL Settings.csv\" of each save, also numbered\n"
    "\" (2)\", \" (3)\" .... Files that are in the history already are left out, and\n"
    "importing the same files again adds nothing. Files that cannot be read are\n"
    "listed on standard error and left out; a settings file without data files is\n"
    "not a run and is named as such. The files are only read.\n"
    "\n"
    "Exit status: 0 every save found is in the history, 1 a file could not be\n"
    "read or a run not recorded, 2 a usage error.\n";

namespace {

// Applies to the table only; the JSON output carries the efficiency unrounded.
constexpr int kShownDecimals = 2;

using CliRefusal::usageError;

// Returns a status when the command must end now, and nothing when it may go on. Help is looked at
// first, so "--help --bogus" prints the help and succeeds. With "--bogus --help" the parser stops
// at the first word, never sees the help option, and the result is a usage error.
std::optional<int> handleUsage(const CliArguments &args, const char *help)
{
    if (args.help()) {
        std::fputs(help, stdout);
        return ExitCode::kCompleted;
    }
    if (args.ok())
        return std::nullopt;
    return usageError(args.error(), help);
}

// ISO text to whole seconds; an invalid time gives an empty string, which jsonOf avoids by testing
// validity itself and writing null.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

// Builds one element of the --json array. Times, efficiency, campaign and round become null when
// the run has none, so the keys are the same for every run and a script need not test whether one
// is there.
QJsonObject jsonOf(const RunSummary &run)
{
    QJsonObject object;
    object.insert(QStringLiteral("run_id"), run.run_id);
    object.insert(QStringLiteral("started"), run.started.isValid() ? QJsonValue(timeText(run.started)) : QJsonValue());
    object.insert(QStringLiteral("ended"), run.ended.isValid() ? QJsonValue(timeText(run.ended)) : QJsonValue());
    object.insert(QStringLiteral("state"), RunStates::text(run.state));
    object.insert(QStringLiteral("label"), run.device_label);
    object.insert(QStringLiteral("pixels"), run.pixel_count);
    object.insert(QStringLiteral("instrument"), run.address);
    object.insert(QStringLiteral("best_efficiency"),
                  run.best_efficiency ? QJsonValue(*run.best_efficiency) : QJsonValue());
    object.insert(QStringLiteral("campaign"), run.campaign.isEmpty() ? QJsonValue() : QJsonValue(run.campaign));
    object.insert(QStringLiteral("round"), run.campaign_round ? QJsonValue(*run.campaign_round) : QJsonValue());
    object.insert(QStringLiteral("unsent"), run.unsent);
    return object;
}

// One table row. Negative widths align to the left and positive ones to the right: an efficiency
// of 18.456 becomes "18.46" with five spaces before it. Longer values are not cut but push the
// rest of the row along, so the label, which has no fixed width, comes last.
QString lineOf(const RunSummary &run)
{
    const QString started = run.started.isValid() ? run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    const QString efficiency =
        run.best_efficiency ? QString::number(*run.best_efficiency, 'f', kShownDecimals) : QStringLiteral("-");
    return QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
        .arg(run.run_id, -36)
        .arg(started, -16)
        .arg(RunStates::text(run.state), -9)
        .arg(run.pixel_count, 6)
        .arg(efficiency, 10)
        .arg(run.address.isEmpty() ? QStringLiteral("-") : run.address, -15)
        .arg(run.campaign_round ? QStringLiteral("%1, round %2").arg(run.device_label).arg(*run.campaign_round)
                                : run.device_label);
}

// The widths must stay equal to those in lineOf, or the headings no longer stand above their
// columns.
QString headingLine()
{
    return QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
        .arg(QStringLiteral("Run"), -36)
        .arg(QStringLiteral("Started"), -16)
        .arg(QStringLiteral("State"), -9)
        .arg(QStringLiteral("Pixels"), 6)
        .arg(QStringLiteral("Best eff %"), 10)
        .arg(QStringLiteral("Instrument"), -15)
        .arg(QStringLiteral("Label"));
}

// The store where the history lives, open; null with the reason told.
std::unique_ptr<HistoryStore> openStore(const HistoryLocation &where)
{
    auto store = std::make_unique<HistoryStore>(where);
    if (!store->open()) {
        Console::instance().error(QStringLiteral("The run history cannot be read: %1.").arg(store->errorString()));
        return nullptr;
    }
    // A notice does not prevent use of the store. It goes out as an error line so that it is seen
    // even with quiet output, and it stays out of the data on standard output.
    if (!store->notice().isEmpty())
        Console::instance().error(store->notice());
    return store;
}

// Runs that waited for the local history (it was locked or could not be
// written) are recorded before it is listed; those still waiting are said.
void catchUp(const HistoryLocation &where)
{
    // Only a usable local history with a queue file beside it is handled; in the other cases there
    // is nothing to retry here, and the function returns before a RunHistory is made.
    const QString local_path = HistoryLocation::localPath();
    if (where.isLab() || !where.problem().isEmpty() || !QFileInfo::exists(RunHistory::queuePath(local_path)))
        return;
    RunHistory history(where, local_path);
    QString problem;
    history.retryQueued(&problem);
    // Counted after the retry, so only runs that still could not be recorded are reported. The
    // retry's reason, if it gave one, is added in brackets. This is a message only: the listing
    // goes on and its exit status is not affected.
    const int waiting = history.queuedCount();
    if (waiting > 0)
        Console::instance().error(QStringLiteral("%1 not yet in the run history%2; %3 kept in %4.")
                                      .arg(waiting == 1 ? QStringLiteral("1 run is") : QStringLiteral("%1 runs are").arg(waiting),
                                           problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem),
                                           waiting == 1 ? QStringLiteral("it is") : QStringLiteral("they are"),
                                           QDir::toNativeSeparators(RunHistory::queuePath(local_path))));
}

// Runs kept on this computer for the lab's database, said once.
void tellUnsent(const HistoryLocation &where)
{
    if (!where.isLab() || !QFileInfo::exists(HistoryLocation::localPath()))
        return;
    // The local store is opened just for this count. If it cannot be opened, nothing is said,
    // because the listing from the lab's database is already out and remains valid.
    HistoryStore local(HistoryLocation::local());
    if (!local.open())
        return;
    const int unsent = local.unsentRunIds().size();
    if (unsent > 0)
        Console::instance().error(
            QStringLiteral("%1 kept on this computer until the lab database takes %2: they are sent with the next "
                           "run recorded.")
                .arg(unsent == 1 ? QStringLiteral("1 run is") : QStringLiteral("%1 runs are").arg(unsent),
                     unsent == 1 ? QStringLiteral("it") : QStringLiteral("them")));
}

}  // namespace

// Reads a --since or --until value; nothing is returned for text that is neither form. A date
// alone covers the whole local day: 2024-05-01 gives 00:00:00.000 as a start, and 23:59:59.999 as
// an end, made by going to the next day and one millisecond back. A value with a time is used as
// it stands, whatever end_of_day says.
std::optional<QDateTime> parseDate(const QString &text, bool end_of_day)
{
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid()) {
        const QDateTime start(date, QTime(0, 0), Qt::LocalTime);
        return end_of_day ? start.addDays(1).addMSecs(-1) : start;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The "T" is required, so text that Qt's ISO reading accepts without it is still refused.
    if (time.isValid() && text.contains(QLatin1Char('T')))
        return time;
    return std::nullopt;
}

int history(const QStringList &arguments)
{
    const CliArguments args(arguments,
                            {QStringLiteral("--label"), QStringLiteral("--since"), QStringLiteral("--until"),
                             QStringLiteral("--instrument"), QStringLiteral("--campaign")},
                            {QStringLiteral("--json")});
    // The arguments are checked completely before the history is touched, so a usage error leaves
    // it as it was.
    if (const auto status = handleUsage(args, kHistoryHelp))
        return *status;
    if (!args.positional().isEmpty())
        return usageError(QStringLiteral("Unexpected argument %1.").arg(args.positional().first()), kHistoryHelp);

    HistoryFilter filter;
    filter.label = args.value(QStringLiteral("--label"));
    filter.instrument = args.value(QStringLiteral("--instrument"));
    if (args.has(QStringLiteral("--campaign")))
        filter.campaign = CampaignFiles::campaignId(args.value(QStringLiteral("--campaign")));
    // The first pass handles --since and the second --until; the same boolean picks the option
    // name, the end-of-day rule and the filter field. An option given with an empty value is
    // refused as a date, not ignored.
    for (const bool until : {false, true}) {
        const QString option = until ? QStringLiteral("--until") : QStringLiteral("--since");
        if (!args.has(option))
            continue;
        const std::optional<QDateTime> date = parseDate(args.value(option), until);
        if (!date)
            return usageError(QStringLiteral("%1 %2 is not a date such as 2024-05-01 or 2024-05-01T14:30.")
                                  .arg(option, args.value(option)),
                              kHistoryHelp);
        (until ? filter.until : filter.since) = *date;
    }
    const bool json = args.has(QStringLiteral("--json"));

    const HistoryLocation where = HistoryLocation::configured();
    Console &console = Console::instance();
    // Must come before the test for the history file below, so that the test and the listing see
    // what the retry has recorded.
    catchUp(where);
    // Nothing recorded yet: nothing to list, and no empty file made for it.
    if (!where.isLab() && where.problem().isEmpty() && !QFileInfo::exists(where.path())) {
        // A script still gets a valid, empty array. The table form prints nothing here, not even
        // the heading.
        if (json)
            return console.data(QStringLiteral("[]")) ? ExitCode::kCompleted : ExitCode::kRunFailed;
        return ExitCode::kCompleted;
    }
    const std::unique_ptr<HistoryStore> store = openStore(where);
    if (!store)
        return ExitCode::kRunFailed;

    // From here on, written remembers whether standard output still takes lines; once it is false,
    // no more output is tried.
    bool written = console.data(json ? QStringLiteral("[") : headingLine());
    // JSON objects go out one behind, so that the last one has no comma.
    QString held;
    // The callback returns nothing and so cannot end the enumeration; after a failed write it just
    // skips the remaining runs.
    const bool read = store->forEachRun(filter, [&](const RunSummary &run) {
        if (!written)
            return;
        if (!json) {
            written = console.data(lineOf(run));
            return;
        }
        // A null string means that no run has been held yet. With runs A, B and C, A is held
        // first, B's arrival prints A with a comma, C's arrival prints B with a comma, and C is
        // printed without one after the loop.
        if (!held.isNull())
            written = console.data(QStringLiteral("  ") + held + QLatin1Char(','));
        held = QString::fromUtf8(QJsonDocument(jsonOf(run)).toJson(QJsonDocument::Compact));
    });
    if (json && written && !held.isNull())
        written = console.data(QStringLiteral("  ") + held);
    // The array is closed even when reading broke off, so the output stays valid JSON; the exit
    // status tells that it is incomplete.
    if (json && written)
        written = console.data(QStringLiteral("]"));
    if (!read) {
        console.error(QStringLiteral("The run history cannot be read: %1.").arg(store->errorString()));
        return ExitCode::kRunFailed;
    }
    tellUnsent(where);
    return written ? ExitCode::kCompleted : ExitCode::kRunFailed;
}

int exportRuns(const QStringList &arguments)
{
    const CliArguments args(arguments, {QStringLiteral("--out")}, {});
    if (const auto status = handleUsage(args, kExportHelp))
        return *status;
    if (args.positional().isEmpty())
        return usageError(QStringLiteral("Give the id of at least one run."), kExportHelp);
    // An empty folder name is refused as well, as "--out=" counts as given.
    if (!args.has(QStringLiteral("--out")) || args.value(QStringLiteral("--out")).isEmpty())
        return usageError(QStringLiteral("Give the folder to write into with --out."), kExportHelp);
    const QString folder = args.value(QStringLiteral("--out"));
    if (!QFileInfo(folder).isDir())
        return usageError(QStringLiteral("Save directory does not exist"), kExportHelp);

    Console &console = Console::instance();
    const HistoryLocation where = HistoryLocation::configured();
    // Tested before the store is opened, so that an absent history gets its own message. Unlike in
    // history(), this is a failure, because the ids asked for cannot be found.
    if (!where.isLab() && where.problem().isEmpty() && !QFileInfo::exists(where.path())) {
        console.error(QStringLiteral("The run history is empty: no run has been recorded yet."));
        return ExitCode::kRunFailed;
    }
    const std::unique_ptr<HistoryStore> store = openStore(where);
    if (!store)
        return ExitCode::kRunFailed;
    // Runs kept here for the lab are found too.
    std::unique_ptr<HistoryStore> local;
    // The local store is a second place to look, not a condition: if it cannot be opened it is
    // dropped, and the export goes on with the lab's database alone.
    if (where.isLab() && QFileInfo::exists(HistoryLocation::localPath())) {
        local = std::make_unique<HistoryStore>(HistoryLocation::local());
        if (!local->open())
            local.reset();
    }

    int status = ExitCode::kCompleted;
    for (const QString &run_id : args.positional()) {
        std::optional<RunRecord> run = store->load(run_id);
        // Taken right after the load, then replaced if the local store is asked too, so the
        // message gives the reason from the last store tried.
        QString problem = store->errorString();
        if (!run && local) {
            run = local->load(run_id);
            problem = local->errorString();
        }
        if (!run) {
            console.error(QStringLiteral("Run %1 not exported: %2.").arg(run_id, problem));
            status = ExitCode::kRunFailed;
            continue;
        }
        // A run can be exported in part: the report may hold both written files and problems. The
        // written paths are printed first, then each problem is told and makes the final status a
        // failure, while the next runs are still exported.
        const HistoryExport::Report report = HistoryExport::exportRun(*run, folder);
        for (const QString &path : report.written) {
            if (!console.data(QDir::toNativeSeparators(path)))
                return ExitCode::kRunFailed;
        }
        for (const QString &line : report.problems) {
            console.error(QStringLiteral("Run %1: %2").arg(run_id, line));
            status = ExitCode::kRunFailed;
        }
    }
    return status;
}

int importFolders(const QStringList &arguments)
{
    const CliArguments args(arguments, {}, {});
    if (const auto status = handleUsage(args, kImportHelp))
        return *status;
    if (args.positional().isEmpty())
        return usageError(QStringLiteral("Give at least one folder."), kImportHelp);

    Console &console = Console::instance();
    RunHistory history;
    // Told but not fatal: the import goes on, and each run's own outcome below says what became of
    // it.
    if (!history.location().problem().isEmpty() && history.location().isLab())
        console.error(QStringLiteral("The lab database cannot be used: %1.").arg(history.location().problem()));
    // The scan is given a lookup into the history by digest, so it can set apart the saves that
    // are known already from those still to be recorded.
    const HistoryImport::Found found =
        HistoryImport::scan(args.positional(), [&history](const QString &digest) { return history.knowsPoints(digest); });

    int status = ExitCode::kCompleted;
    for (const QString &line : found.unreadable) {
        console.error(QStringLiteral("Cannot read %1").arg(line));
        status = ExitCode::kRunFailed;
    }
    // Left out when quiet and without effect on the exit status, since a settings file alone is no
    // failed import.
    for (const QString &path : found.without_data)
        console.information(QStringLiteral("Not a run, no data files belong to it: %1").arg(path));

    int imported = 0;
    // Starts with what the scan recognised and grows with runs that record() finds to be there
    // already. With 2 known saves and 3 runs found, 1 of them already recorded, the last line says
    // "Imported 2 runs; 3 were in the history already."
    int already = found.known.size();
    for (const RunRecord &run : found.runs) {
        const RunHistory::Outcome outcome = history.record(run);
        if (!outcome.problem.isEmpty()) {
            console.error(outcome.problem);
            // A run kept unsent is not lost, so its problem is shown but does not fail the
            // command. It is counted neither as imported nor as already there.
            if (!outcome.kept_unsent)
                status = ExitCode::kRunFailed;
            continue;
        }
        if (outcome.already) {
            ++already;
            continue;
        }
        ++imported;
        const QString first_file = run.files.isEmpty() ? QString() : run.files.first().path;
        // Printed as soon as the run is recorded, so if the output fails here, this run and those
        // before it stay in the history and the remaining ones are not tried.
        if (!console.data(QStringLiteral("%1  %2").arg(run.run_id, QDir::toNativeSeparators(first_file))))
            return ExitCode::kRunFailed;
    }
    console.information(QStringLiteral("Imported %1; %2 in the history already.")
                            .arg(imported == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(imported),
                                 already == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(already)));
    return status;
}

}  // namespace HistoryCommands
