// mireth-cli: headless measurements for scripts, remote sessions and
// automation, through the same engine, instrument search, profile store and
// data saving as the application.
#include "CampaignCommand.h"
#include "Console.h"
#include "ExitCode.h"
#include "HistoryCommands.h"
#include "InfoCommands.h"
#include "MeasureCommand.h"
#include "RecoverCommand.h"
#include "ReportCommand.h"
#include "SpoCommand.h"

#include "util/Identity.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Goes to standard output when asked for, and to standard error after a missing or unknown
// command. The list is kept by hand, so a new branch in main() needs its line here.
const char kMainHelp[] =
    "Usage: mireth-cli COMMAND [OPTIONS]\n"
    "Kestova Mireth from the command line: current-voltage measurements without\n"
    "the window, for scripts, remote sessions and automation.\n"
    "\n"
    "Commands:\n"
    "  devices [--exclude ADDR]   search for instruments (USB and network)\n"
    "  riser ADDRESS              print the riser board ID of an instrument\n"
    "  profiles                   list the stored settings profiles\n"
    "  measure ...                run one measurement (see 'mireth-cli measure --help')\n"
    "  spo ...                    measure the stabilised power output (see\n"
    "                             'mireth-cli spo --help')\n"
    "  campaign ...               run or resume a stability campaign (see\n"
    "                             'mireth-cli campaign --help')\n"
    "  recover [--out DIR]        save the data of a measurement that was not saved\n"
    "  report DIR                 write the report of a campaign (PDF)\n"
    "  history [--label TEXT]...  list the runs in the run history\n"
    "  export RUN_ID... --out DIR write a recorded run's files again\n"
    "  import DIR...              record old saved files in the run history\n"
    "\n"
    "Run 'mireth-cli COMMAND --help' for the options of a command, and\n"
    "'mireth-cli --version' for the version.\n"
    "\n"
    "Environment: LOCALAPPDATA (where profiles are stored), MIRETH_SERIAL_PORTS\n"
    "(the serial ports to search, replacing the system's list),\n"
    "MIRETH_BROADCAST_ADDRESS (where the network search probe goes), LOG (the\n"
    "instrument link's log level: debug, info, warn, error), MIRETH_DATABASE (the\n"
    "lab's run history database, postgresql://user@host:port/database).\n";

// Log records go to standard error: warnings and worse from every logger,
// and whatever the instrument link's own level (LOG) lets through.
void logHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category pointer can be null, and the fallback keeps the comparison and the output below
    // from working on a null text.
    const QLatin1String category(context.category ? context.category : "default");
    const bool link = category == QLatin1String("Vantrel");
    if (!link && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    // Indexed by the numeric value of QtMsgType, in which QtInfoMsg is 4 and comes after
    // QtFatalMsg; that is why INFO stands last. Sorting the names by severity would mislabel the
    // records.
    static const char *const kLevel[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
    const int level = static_cast<int>(type);
    // A value outside the table gets the neutral name instead of reading past its end.
    const char *name = level >= 0 && level <= 4 ? kLevel[level] : "LOG";
    // All three texts are filled in by one call, so that a "%1" inside the message itself is not
    // taken for a placeholder.
    Console::instance().error(QStringLiteral("%1 - %2 - %3").arg(category, QLatin1String(name), message));
}

// Stands in only while the application object is built. Qt ends the process after a fatal message
// has been handled, so its text has to be printed here or the reason would be lost.
void startupHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        logHandler(type, context, message);
}

}  // namespace

// Builds the application object that suits the command, then hands the remaining arguments to the
// command and returns its result as the exit status. The first argument is read straight from argv
// for this choice, because Qt's own argument list is only available once the object exists.
int main(int argc, char *argv[])
{
    Console::prepareStandardStreams();

    // A report is drawn with the plot library, which is made of widgets: the
    // commands that write one get a widget application, on the offscreen
    // platform unless another is asked for, so that no display is needed.
    const bool reports = argc > 1 && (std::strcmp(argv[1], "report") == 0 || std::strcmp(argv[1], "campaign") == 0);
#ifndef Q_OS_WIN
    // Has to happen before the QApplication is constructed, since the platform is chosen there. A
    // value already in the environment is kept.
    if (reports && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // What the platform says while it starts (no runtime folder for root, say)
    // is not the command's to print; what stops it still is.
    qInstallMessageHandler(startupHandler);
    // Owned through the base class, so the rest of main() needs no distinction. It lives until
    // main() returns and therefore outlasts the command.
    const std::unique_ptr<QCoreApplication> application =
        reports ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    applyIdentity(app);
    // From here on warnings are printed too, along with whatever the instrument link lets through.
    qInstallMessageHandler(logHandler);

    QStringList arguments = QCoreApplication::arguments().mid(1);
    // A missing command is a mistake, so the help goes to standard error with the rejected status;
    // a script reading standard output gets nothing.
    if (arguments.isEmpty()) {
        std::fputs(kMainHelp, stderr);
        return ExitCode::kRejected;
    }
    // Taken out of the list, so that a command sees only its own words: "spo --limit 5m" passes on
    // "--limit" and "5m".
    const QString command = arguments.takeFirst();
    // Looks at the first word only; "spo --help" goes on to the command, which prints its own
    // help.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kMainHelp, stdout);
        return ExitCode::kCompleted;
    }
    if (command == QLatin1String("--version")) {
        std::printf("mireth-cli %s\n", APP_VERSION_TEXT);
        return ExitCode::kCompleted;
    }
    // The names are compared exactly, including case: "Spo" falls through to the unknown command
    // below.
    if (command == QLatin1String("devices"))
        return InfoCommands::devices(arguments);
    if (command == QLatin1String("riser"))
        return InfoCommands::riser(arguments);
    if (command == QLatin1String("profiles"))
        return InfoCommands::profiles(arguments);
    if (command == QLatin1String("measure"))
        return MeasureCommand::run(arguments);
    if (command == QLatin1String("spo"))
        return SpoCommand::run(arguments);
    if (command == QLatin1String("campaign"))
        return CampaignCommand::run(arguments);
    if (command == QLatin1String("recover"))
        return RecoverCommand::run(arguments);
    if (command == QLatin1String("report"))
        return ReportCommand::run(arguments);
    if (command == QLatin1String("history"))
        return HistoryCommands::history(arguments);
    if (command == QLatin1String("export"))
        return HistoryCommands::exportRuns(arguments);
    if (command == QLatin1String("import"))
        return HistoryCommands::importFolders(arguments);

    // Reached only when no branch above has returned.
    Console::instance().error(QStringLiteral("Unknown command %1.").arg(command));
    std::fputs(kMainHelp, stderr);
    return ExitCode::kRejected;
}
