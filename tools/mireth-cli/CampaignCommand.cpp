/*
 * Turns the arguments of the campaign command into a running campaign and its exit status. run
 * parses the options, takes the settings either from a folder to resume or from a profile or
 * settings file, and refuses what cannot run before runCampaign is reached. runCampaign then works
 * with three threads of its own making or use: the campaign runs on a QThread, a ticker wakes the
 * calling thread, and the calling thread waits for stop requests and redraws the status line. The
 * campaign reports through callbacks, which pass messages and trend lines to the console and
 * rounds to the history writer. After the campaign's thread has been joined, its outcome decides
 * whether a report is written and which exit status is returned.
 */
#include "CampaignCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"
#include "LineInput.h"
#include "MeasureSettings.h"
#include "SessionWait.h"
#include "SignalPipe.h"

#include "history/HistoryWriter.h"
#include "history/SavedRun.h"
#include "models/Campaign.h"
#include "models/CampaignFiles.h"
#include "models/CampaignRequest.h"
#include "models/IVMeasurement.h"
#include "report/CampaignReport.h"
#include "util/TimeText.h"

#include <QDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace CampaignCommand {

// One text serves both the help request and the usage errors below. The adjacent literals are
// joined into a single string, so a line without its closing \n would run into the next one. The
// defaults and exit statuses are written out by hand here and have to be kept in step with the
// code that applies them.
const char kHelp[] =
    "Usage: mireth-cli campaign (--profile NAME | --settings FILE) [--address ADDR]\n"
    "                           --out DIR [--label TEXT] [--every DURATION]\n"
    "                           [--hold mpp|voc|VOLTS] [--dwell DURATION]\n"
    "                           [--sample DURATION] [--duration DURATION]\n"
    "                           [--until FRACTION] [--outage DURATION]\n"
    "                           [--tracker NAME[,STEP[,DELAY]]]\n"
    "                           [--protocol NAME] [--condition KEY=VALUE]...\n"
    "                           [--reference-pixel N] [--reference-isc AMPS]\n"
    "                           [--accept-changes] [--quiet]\n"
    "       mireth-cli campaign --resume DIR [--address ADDR] [--accept-changes]\n"
    "                           [--quiet]\n"
    "Runs a stability campaign: every pixel swept in rounds, exactly as a\n"
    "measurement sweeps it, and held between rounds, until it ends.\n"
    "\n"
    "  --profile NAME     a stored profile (see 'mireth-cli profiles')\n"
    "  --settings FILE    an INI file in the profile format\n"
    "  --address ADDR     the instrument to use instead of the one in the settings\n"
    "  --out DIR          the campaign's folder (made when missing); a folder that\n"
    "                     holds a campaign already, or lies inside one, is refused\n"
    "  --label TEXT       the label of the campaign's files (default: the\n"
    "                     settings' device label)\n"
    "  --every DURATION   from the start of one round to the next (default 10m);\n"
    "                     rounds that take longer run back to back\n"
    "  --hold mpp|voc|VOLTS\n"
    "                     between rounds: each pixel in turn at its maximum power\n"
    "                     point, the others open (mpp, default); every pixel open,\n"
    "                     outputs off (voc); all pixels at a voltage (0 for short\n"
    "                     circuit)\n"
    "  --dwell DURATION   how long each pixel is tracked in turn (default 60s)\n"
    "  --sample DURATION  between two tracker readings (default 1s; 0s: as fast as\n"
    "                     the instrument answers)\n"
    "  --duration DURATION\n"
    "                     end this long after the first start (default: no limit)\n"
    "  --until FRACTION   end when every pixel's Pmax is below FRACTION of its first\n"
    "  --outage DURATION  end when no round has gone through this long, the\n"
    "                     instrument unreachable or its replies unreadable\n"
    "                     (default 1h); shorter outages are ridden out: outputs\n"
    "                     off, attempts to reach it every 5s doubling to 5m\n"
    "  --tracker NAME[,STEP[,DELAY]]\n"
    "                     how the maximum power point is tracked: settling\n"
    "                     (default; holds each voltage until the power settles,\n"
    "                     for cells whose current lags the voltage) or\n"
    "                     perturb-observe (a step at every reading); a step in\n"
    "                     volts and a delay fix them (settling,0.005,30s)\n"
    "  --protocol NAME    the ageing protocol of the consensus family: None\n"
    "                     (default), ISOS-D-1 to D-3 (dark storage), ISOS-L-1 to\n"
    "                     L-3 (light soaking), ISOS-V-1 to V-3 (bias in the dark),\n"
    "                     ISOS-O-1 to O-3 (outdoor); it fills the conditions not\n"
    "                     given, and a hold it does not allow is refused\n"
    "  --condition KEY=VALUE\n"
    "                     a condition of the campaign, repeatable; KEY one of\n"
    "                     light_source, irradiance (W/m2), irradiance_check,\n"
    "                     temperature (C), temperature_method, atmosphere,\n"
    "                     humidity (%), encapsulation, notes. Kept in the\n"
    "                     CONDITIONS section of the INI file; one not given is\n"
    "                     written as not recorded\n"
    "  --reference-pixel N\n"
    "                     pixel N holds a stable reference cell: swept first in\n"
    "                     every round, never held; its short-circuit current\n"
    "                     gives each round's light, and the figures are\n"
    "                     normalised to the first round's light\n"
    "  --reference-isc AMPS\n"
    "                     the reference cell's short-circuit current at\n"
    "                     1000 W/m2: the light is then given against it\n"
    "  --resume DIR       go on with the campaign in DIR after a crash, a power cut\n"
    "                     or a stop; time still counts from its first start\n"
    "  --accept-changes   run with settings that had to be changed (see below)\n"
    "  --quiet            no status line and no information messages\n"
    "\n"
    "DURATION is a number with a unit: s, m, h or d (90s, 10m, 2.5h, 1d).\n"
    "\n"
    "Files in DIR, appended to line by line: \"LABEL Campaign.ini\" (the settings),\n"
    "\"Settings/LABEL Settings.csv\", \"LABEL Trends.csv\" (the figures of merit of\n"
    "every pixel and sweep direction of every round), \"LABEL Pixel N Tracking.csv\"\n"
    "(every tracker reading), \"Sweeps/LABEL Pixel N Round K.csv\" (every sweep) and\n"
    "\"LABEL Events.csv\" (start, resume, outages, the end and why); rewritten\n"
    "after every round, \"LABEL Lifetimes.csv\"; at the end, \"LABEL Report.pdf\"\n"
    "(see 'mireth-cli report --help').\n"
    "\n"
    "Standard output: the trends lines as they are made, after their heading.\n"
    "Standard error: the messages and, on a terminal, a status line (round,\n"
    "activity, elapsed time, next round in). Ctrl-C (SIGINT) or SIGTERM ends the\n"
    "campaign: the outputs are switched off and the files closed.\n"
    "\n"
    "Every round that goes through is recorded in the run history as a run of\n"
    "the campaign (see 'mireth-cli history --campaign DIR'). The instrument is\n"
    "the campaign's until it ends: other runs on it are refused meanwhile, and a\n"
    "campaign on an instrument in use is refused.\n"
    "\n"
    "The settings are taken as 'mireth-cli measure' takes them, and each value\n"
    "that had to change (outside a panel's range, more decimals than it holds, a\n"
    "pixel the switching does not offer or named twice) is named on standard\n"
    "error. Since nobody may be there to read it, a campaign whose settings had\n"
    "to change is refused unless --accept-changes is given; so is one whose\n"
    "label makes a file name too long for the folder (up to pixel 12 and round\n"
    "999999). Manual pixel switching with several pixels is refused: a campaign\n"
    "runs unattended. Before anything else, every start and resume switches the\n"
    "outputs off at 0 V; a new campaign whose instrument does not answer then is\n"
    "refused at once. A campaign folder is the campaign's while it runs: a start\n"
    "or resume of a folder in use is refused, naming who uses it.\n"
    "\n"
    "A round under way when the duration ends is finished first. A reply of the\n"
    "instrument that cannot be read costs the round or hold under way (outputs\n"
    "off, written in the events file); the campaign goes on, and ends when no\n"
    "round has gone through for the outage time.\n"
    "\n"
    "Exit status: 0 ended by --duration or --until, 1 ended by a failure or never\n"
    "begun (the instrument not answering at the start, unreachable or unreadable\n"
    "for the outage time, in use by another run, the folder in use by another\n"
    "campaign, an instrument error, files that cannot be written), 2 options,\n"
    "settings or folder refused (nothing sent to the instrument), 130 stopped.\n";

namespace {

// How often the status line's clocks move on.
constexpr int kStatusRefreshMs = 1000;

// Binds this command's help text to the shared refusal, so that callers pass just the problem and
// return the status they get.
int usageError(const QString &problem)
{
    return CliRefusal::usageError(problem, kHelp);
}

using CliRefusal::rejected;
using CliRefusal::sayChanges;

// The campaign settings from the options; a refusal names the option.
QString readCampaignSettings(const CliArguments &args, CampaignSettings &settings)
{
    // Pairs an option's name with its value. An option that was not given becomes nullopt, which
    // keeps it distinct from one given with an empty value; the name travels along so that a
    // refusal can quote it.
    const auto field = [&args](const char *option) {
        const QString name = QLatin1String(option);
        return CampaignRequest::Field{name, args.has(name) ? std::optional<QString>(args.value(name)) : std::nullopt};
    };
    // The initialisers go by position: their order must follow the members of
    // CampaignRequest::Fields, since two swapped entries would still compile and put one option's
    // text into another's setting. The closing {} leaves the conditions empty for the lines below
    // to fill.
    CampaignRequest::Fields fields{field("--every"),  field("--dwell"),    field("--sample"),
                                   field("--outage"), field("--duration"), field("--until"),
                                   field("--hold"),   field("--tracker"), {}};
    fields.conditions.protocol = args.value(QStringLiteral("--protocol"));
    // The one option read with values() instead of value(), because it may be repeated and all its
    // KEY=VALUE texts are wanted.
    fields.conditions.conditions = args.values(QStringLiteral("--condition"));
    fields.conditions.reference_pixel = args.value(QStringLiteral("--reference-pixel"));
    fields.conditions.reference_isc = args.value(QStringLiteral("--reference-isc"));
    QString problem;
    // The caller's settings are overwritten only when the request could be read. The caller judges
    // by the returned text alone, where empty means success.
    if (const std::optional<CampaignSettings> read = CampaignRequest::settingsOf(fields, &problem))
        settings = *read;
    return problem;
}

// Wakes the main loop every kStatusRefreshMs, so that the status line's
// clocks move on while nothing else happens.
class StatusTicker
{
public:
    // The thread starts inside the initialiser list and runs until the destructor stops it. It
    // keeps a reference to wait, so the SessionWait must outlive this object.
    explicit StatusTicker(SessionWait &wait)
        : m_thread([this, &wait] {
              // The lock is held except while wait_for sleeps, so m_done is read under the mutex
              // throughout.
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_done) {
                  // With a predicate, wait_for returns the predicate's value: false means that the
                  // full interval passed and m_done is still unset, so the main loop is woken;
                  // true means that the destructor has run, and the loop ends without another
                  // wake. Spurious wake-ups of the condition variable go back to sleep and cause
                  // no extra redraw.
                  if (!m_wake.wait_for(lock, std::chrono::milliseconds(kStatusRefreshMs), [this] { return m_done; }))
                      wait.wake();
              }
          })
    {
    }
    ~StatusTicker()
    {
        {
            // The flag is set under the mutex so that it cannot slip in between the thread's check
            // of m_done and its sleep. The notification would then be missed, and the join would
            // last until the interval ran out. The inner scope releases the mutex before the join;
            // holding it there would deadlock, as the thread needs it to leave wait_for.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // The running thread has captured this object's address, so the object can be neither copied
    // nor moved.
    StatusTicker(const StatusTicker &) = delete;
    StatusTicker &operator=(const StatusTicker &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses the mutex, the condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

// Runs the campaign on a thread of its own while this thread waits for stop
// requests and keeps the status line's clocks going. Every round that goes
// through is handed to the run history's own thread.
Campaign::Outcome runCampaign(Campaign &campaign, const std::optional<QDateTime> &resume_from)
{
    Console &console = Console::instance();
    // Set either here, when the heading fails, or in the trend callback, which the campaign calls
    // while this thread is busy with the status line; hence atomic.
    std::atomic<bool> output_lost{false};

    // Recorded off the campaign's thread; a history that cannot take a round
    // is said once, and the campaign goes on: its files keep everything.
    // Declared first: the writer records what is left when it goes, and may say so.
    std::atomic<bool> history_failure_told{false};
    HistoryWriter history;
    // Connected without a receiver object, so the lambda runs directly in the thread that emits
    // the signal and needs no event loop here. What it captures must therefore be usable from
    // another thread.
    QObject::connect(&history, &HistoryWriter::failed_signal, [&console, &history_failure_told](const QString &text) {
        // exchange returns the former value: the first failure finds false and is reported, later
        // ones find true and are dropped. Test and set are one step, so two failures arriving
        // together still give one message.
        if (!history_failure_told.exchange(true))
            console.error(text + QStringLiteral(" Later rounds are not said again."));
    });
    QObject::connect(&history, &HistoryWriter::notice_signal,
                     [&console](const QString &text) { console.information(text); });

    // The callbacks hold references to locals of this function. They stay valid because the
    // campaign's thread is joined before the function returns.
    Campaign::Callbacks callbacks;
    callbacks.message_callback = [&console](const QString &text, bool error) {
        if (error)
            console.error(text);
        else
            console.information(text);
    };
    callbacks.status_callback = [&console](const CampaignStatus &status) {
        // Once it has ended, the last messages stand alone.
        console.progress(status.activity == CampaignStatus::Activity::Ended ? QString() : status.text());
    };
    callbacks.trend_callback = [&console, &output_lost](const CampaignTrendRow &row) {
        if (output_lost)
            return;
        if (!console.data(QString::fromUtf8(CampaignFiles::csvLine(row.fields())))) {
            // Unattended: the files keep everything, so the campaign goes on.
            output_lost = true;
            console.error(QStringLiteral("Standard output cannot be written any more; the trends go on into the "
                                         "files."));
        }
    };
    callbacks.round_callback = [&history](const CampaignRound &round) {
        history.submit(SavedRun::campaignRound(round));
    };
    // Written before the campaign's thread exists, so the heading comes ahead of the first trend
    // line. When it fails, the trend callback returns at once from the start.
    if (!console.data(CampaignTrendRow::headings().join(QLatin1Char(','))))
        output_lost = true;

    SignalPipe stop_signals;
    LineInput no_input(Console::kStandardInput);  // a campaign asks nothing
    SessionWait wait(stop_signals, no_input);
    // Checked before the thread is created, so this return has nothing to stop or join. Without
    // working stop signals, an unattended campaign could not be ended in an orderly way.
    if (!stop_signals.isValid() || !wait.isValid()) {
        Campaign::Outcome refused;
        refused.why = QStringLiteral("stop signals cannot be caught");
        console.error(QStringLiteral("The campaign cannot be started: stop signals cannot be caught."));
        return refused;
    }
    // Written by the campaign's thread and read here after thread->wait(), which orders the two
    // accesses; it needs no lock of its own.
    Campaign::Outcome outcome;
    std::atomic<bool> ended{false};
    // The campaign's thread and the ticker must not take the stop signals:
    // they would interrupt its instrument exchanges. They inherit the
    // blocked mask.
    SignalPipe::blockInThisThread(true);
    // The lambda captures by reference, and QThread::create leaves the thread object to the
    // caller, so the wait and the delete below are both required.
    QThread *thread = QThread::create([&] {
        outcome = resume_from ? campaign.resume(*resume_from, callbacks) : campaign.start(callbacks);
        // Set before the wake: the loop below tests ended after each pass, and a wake that came
        // first could send it back to waiting with the flag still unset.
        ended = true;
        wait.wake();
    });
    thread->start();
    // Held in an optional because it cannot be moved and has to be ended at a chosen point below.
    // It is started while the signals are still blocked, so that its thread inherits the mask too.
    std::optional<StatusTicker> ticker;
    ticker.emplace(wait);
    // Unblocked in this thread alone, now that both threads exist, so stop signals are delivered
    // here.
    SignalPipe::blockInThisThread(false);

    bool stop_told = false;
    while (!ended) {
        // Returns for a stop request, for the ticker's wake, for the campaign's end or when
        // waiting itself fails. Except after a failure, the pass goes on to the status line
        // whatever the reason.
        const SessionWait::Woken woken = wait.wait(false);
        if (woken.failed) {
            // Leaving the loop does not leave the campaign: the join below still waits until it
            // has acted on the stop.
            campaign.setStop();  // nothing can be waited for: do not leave it unattended
            break;
        }
        if (woken.stop) {
            // The message is given once, while the stop is passed on at each request: a second
            // Ctrl-C prints nothing more and calls setStop again.
            if (!stop_told) {
                stop_told = true;
                console.error(QStringLiteral("Stopping the campaign: switching the outputs off."));
            }
            campaign.setStop();
        }
        const CampaignStatus status = campaign.status();
        // ended is read again because the campaign can finish during this pass, and a status line
        // drawn then would follow its last messages. The Starting and Ended activities are left
        // out for the same line, as there is no round to show yet or any more.
        if (!ended && status.activity != CampaignStatus::Activity::Starting
            && status.activity != CampaignStatus::Activity::Ended)
            console.progress(status.text());
    }
    // From here on outcome is complete. After a stop this blocks for as long as the campaign needs
    // to finish.
    thread->wait();
    delete thread;
    // Joins the ticker's thread while wait, which it calls, still exists.
    ticker.reset();
    console.finishProgress();
    // Returning destroys history, which first records the rounds it still holds; this is therefore
    // done before run goes on to the report.
    return outcome;
}

// The report, once the campaign has ended with something to report; one
// that cannot be made is said, and changes nothing of the campaign's end.
void writeReport(const Campaign &campaign, const Campaign::Outcome &outcome)
{
    // The kind of end matters little here: a campaign stopped by Ctrl-C after 3 rounds gets its
    // report, as does one that failed after 3. Without a completed round, or with a Busy end, none
    // is made.
    if (outcome.rounds == 0 || outcome.end == Campaign::End::Busy)
        return;
    Console &console = Console::instance();
    // The result is the text of the failure, empty on success.
    const QString failure = CampaignReport::write(campaign.folder());
    if (failure.isEmpty())
        console.information(QStringLiteral("Report written to %1.")
                                .arg(QDir::toNativeSeparators(CampaignReport::defaultPath(campaign.folder(),
                                                                                          campaign.label()))));
    else
        console.error(QStringLiteral("The report cannot be made: %1").arg(failure));
}

// Ends by --duration or --until count as completed and a stop has its own status. The default
// branch makes any other end a failure, including an end added to the enumeration later, which the
// compiler would not point out here.
int exitStatus(const Campaign::Outcome &outcome)
{
    switch (outcome.end) {
    case Campaign::End::Duration:
    case Campaign::End::Until:
        return ExitCode::kCompleted;
    case Campaign::End::Stopped:
        return ExitCode::kStopped;
    default:
        return ExitCode::kRunFailed;
    }
}

}  // namespace

// Returns the process's exit status. The order matters: settings are loaded, changes named, and
// the campaign checked before runCampaign starts it, so a refusal comes before any thread has been
// started.
int run(const QStringList &arguments)
{
    // Used twice: it tells the parser which options take a value, and it is the list of options
    // checked against --resume below. An option added here is thus refused together with --resume
    // unless it is exempted there.
    const QStringList value_options{QStringLiteral("--profile"), QStringLiteral("--settings"),
                                    QStringLiteral("--address"), QStringLiteral("--out"),
                                    QStringLiteral("--label"),   QStringLiteral("--every"),
                                    QStringLiteral("--hold"),    QStringLiteral("--dwell"),
                                    QStringLiteral("--sample"),  QStringLiteral("--duration"),
                                    QStringLiteral("--until"),   QStringLiteral("--outage"),
                                    QStringLiteral("--resume"),  QStringLiteral("--tracker"),
                                    QStringLiteral("--protocol"), QStringLiteral("--condition"),
                                    QStringLiteral("--reference-pixel"), QStringLiteral("--reference-isc")};
    const QString accept_changes = QStringLiteral("--accept-changes");
    const CliArguments args(arguments, value_options, {QStringLiteral("--quiet"), accept_changes});
    // A value means that the request has been dealt with already, and it is the exit status;
    // nullopt lets the command go on.
    if (const std::optional<int> status = CliRefusal::handleUsage(args, kHelp))
        return *status;

    Console &console = Console::instance();
    const bool quiet = args.has(QStringLiteral("--quiet"));
    console.setQuiet(quiet);
    // The status line redraws itself, so it is left out when standard error goes to a file or
    // pipe, and also with --quiet.
    console.setProgressEnabled(!quiet && Console::isTerminal(Console::kStandardError));

    IVMeasurement engine;
    SettingsRecord record;
    SettingsSection analysis;
    CampaignSettings settings;
    // Empty for a new campaign. Both the check of the campaign and the choice between start and
    // resume go by whether it holds a time.
    std::optional<QDateTime> resume_from;
    QStringList changes;

    if (args.has(QStringLiteral("--resume"))) {
        for (const QString &option : value_options) {
            // For example, --resume DIR --every 5m is refused naming --every. --quiet and
            // --accept-changes pass because they take no value and are not in the list.
            if (option != QLatin1String("--resume") && option != QLatin1String("--address") && args.has(option))
                return usageError(QStringLiteral("%1 cannot be given with --resume: the campaign keeps its settings.")
                                      .arg(option));
        }
        // nullopt stands for no --address given, as opposed to an address that replaces the stored
        // one.
        const CampaignRequest::Resume stored = CampaignRequest::resume(
            args.value(QStringLiteral("--resume")),
            args.has(QStringLiteral("--address")) ? std::optional<QString>(args.value(QStringLiteral("--address")))
                                                  : std::nullopt);
        // Tested ahead of the general refusal, because this one can be cured on the command line
        // and gets a hint saying how.
        if (stored.no_address)
            return rejected({stored.refusal, QStringLiteral("Give one with --address.")});
        if (!stored.refusal.isEmpty())
            return rejected({stored.refusal});
        changes = stored.changes;
        record = stored.record;
        analysis = stored.analysis;
        settings = stored.settings;
        resume_from = stored.started;
    } else {
        const bool by_profile = args.has(QStringLiteral("--profile"));
        // Equal means both or neither: with both given, true == true, and with neither, false ==
        // false. Exactly one of the two gets past.
        if (by_profile == args.has(QStringLiteral("--settings")))
            return usageError(QStringLiteral("Give either --profile or --settings, or --resume."));
        if (!args.has(QStringLiteral("--out")))
            return usageError(QStringLiteral("Give the campaign's folder with --out."));
        const MeasureSettings::Loaded loaded = MeasureSettings::load(MeasureSettings::requestOf(args));
        changes = loaded.changes;
        if (!loaded.record) {
            // This return leaves before the common sayChanges below, so the changes found up to
            // the error are named here.
            sayChanges(changes);
            return rejected(loaded.errors);
        }
        record = *loaded.record;
        analysis = loaded.analysis;
        const QString problem = readCampaignSettings(args, settings);
        if (!problem.isEmpty())
            return rejected({problem});
    }

    // Named once, before anything else is said: also --quiet keeps them.
    sayChanges(changes);
    // Applies to new and resumed campaigns alike: a single changed value is enough to refuse, and
    // the changes have been named just above, so the refusal can point to them.
    if (!changes.isEmpty() && !args.has(accept_changes))
        return rejected({QStringLiteral("The campaign's settings had to be changed (above). A campaign runs "
                                        "unattended, so it does not start with settings other than those written: "
                                        "correct them, or give --accept-changes to run it with the values named.")});

    // Declared after engine and therefore destroyed before it.
    Campaign campaign(engine, record, analysis, settings);
    const QString problem = campaign.problem(resume_from.has_value());
    if (!problem.isEmpty()) {
        // Separates two kinds of refusal for scripts: a problem with the options, settings or
        // folder is rejected as such, while a folder in use gives the run-failed status, since the
        // same command may succeed once the other campaign has ended.
        if (!campaign.folderInUse())
            return rejected({problem});
        // Not the settings: another campaign, as with an instrument in use.
        console.error(problem);
        return ExitCode::kRunFailed;
    }

    const Campaign::Outcome outcome = runCampaign(campaign, resume_from);
    writeReport(campaign, outcome);
    // Taken from the campaign's outcome alone; a report that could not be made does not alter it.
    return exitStatus(outcome);
}

}  // namespace CampaignCommand
