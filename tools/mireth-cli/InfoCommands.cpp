/*
 * Answers three short queries: which instruments can be found, which riser one of them has, and
 * which profiles are stored. Each command parses its arguments first and returns at once when the
 * usage check yields a status. Results go out as data lines and remarks as errors, so a script can
 * read the results alone. A data line that cannot be written ends the command as failed.
 */
#include "InfoCommands.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"

#include "util/FileFunctions.h"
#include "util/FindDevices.h"

#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace InfoCommands {

const char kDevicesHelp[] =
    "Usage: mireth-cli devices [--exclude ADDR]...\n"
    "Searches for instruments over USB (serial ports) and the local network and\n"
    "prints one line per instrument: its address and board label, separated by a\n"
    "tab. Serial ports that did not answer, and instruments left alone because\n"
    "another program is measuring with them, are reported on standard error.\n"
    "The exit status is 0 also when no instrument is found.\n"
    "\n"
    "  --exclude ADDR   leave this address out of the search (may be repeated)\n"
    "\n"
    "MIRETH_SERIAL_PORTS (a list of ports) replaces the serial ports tried;\n"
    "MIRETH_BROADCAST_ADDRESS replaces where the network search probe goes.\n";

const char kRiserHelp[] =
    "Usage: mireth-cli riser ADDRESS\n"
    "Prints the ID of the riser board on the switch board of the instrument at\n"
    "ADDRESS (a serial port or a network address); 0 when the instrument answers\n"
    "but has no riser or no switch board.\n"
    "\n"
    "Exit status: 0 the instrument answered, 1 no instrument answered (or it is in\n"
    "use by a measurement), 2 usage.\n";

const char kProfilesHelp[] =
    "Usage: mireth-cli profiles\n"
    "Lists the stored settings profiles, one a line, \"Last Used\" first. They are\n"
    "kept in LOCALAPPDATA/Kestova/Mireth.\n";

namespace {

const QString kSoftware = QStringLiteral("Mireth");
const QString kLastUsed = QStringLiteral("Last Used");

// ['COM3', 'COM7'], as the application shows the ports that did not answer.
QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    // Names are not escaped. An empty list would give "[]", which the callers avoid by testing for
    // it first.
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

int devices(const QStringList &arguments)
{
    const CliArguments args(arguments, {QStringLiteral("--exclude")}, {});
    if (const auto status = CliRefusal::handleUsage(args, kDevicesHelp, 0))
        return *status;

    FindDevices::FindOptions options;
    options.exclude = args.values(QStringLiteral("--exclude"));
    const FindDevices::FindResult found = FindDevices::findDevices(options);
    for (const FindDevices::FoundDevice &device : found.devices) {
        // Leaves before the two remarks below, so they are not printed once the output is lost.
        if (!Console::instance().data(device.address + QLatin1Char('\t') + device.label))
            return ExitCode::kRunFailed;
    }
    if (!found.errors.isEmpty())
        Console::instance().error(QStringLiteral("Error communicating with: ") + quotedList(found.errors));
    if (!found.busy.isEmpty())
        Console::instance().error(QStringLiteral("In use by a measurement, not searched: ") + quotedList(found.busy));
    // Silent ports and busy instruments do not change the status.
    return ExitCode::kCompleted;
}

int riser(const QStringList &arguments)
{
    const CliArguments args(arguments, {}, {});
    // The 1 asks for one positional argument; first() below needs it, as an empty list has no
    // first element.
    if (const auto status = CliRefusal::handleUsage(args, kRiserHelp, 1))
        return *status;
    const QString address = args.positional().first();
    const FindDevices::RiserLookup lookup = FindDevices::lookUpRiser(address);
    if (!lookup.answered) {
        // A busy instrument's own text is printed alone, because "No instrument answered" would be
        // wrong for it.
        Console::instance().error(lookup.busy ? lookup.failure
                                              : QStringLiteral("No instrument answered at %1: %2").arg(address, lookup.failure));
        return ExitCode::kRunFailed;
    }
    // An ID of 0 is an answer like any other and completes.
    return Console::instance().data(QString::number(lookup.riser_id)) ? ExitCode::kCompleted : ExitCode::kRunFailed;
}

int profiles(const QStringList &arguments)
{
    const CliArguments args(arguments, {}, {});
    if (const auto status = CliRefusal::handleUsage(args, kProfilesHelp, 0))
        return *status;

    QStringList names;
    // A folder, a pipe or a dangling link with a profile's name is no profile.
    for (const QString &name : FileFunctions::getConfigList(kSoftware)) {
        // QFileInfo follows links, so a link to a regular file is still listed.
        if (QFileInfo(FileFunctions::configFilePath(kSoftware, name)).isFile())
            names << name;
    }
    // Moves one name to the front and keeps the order of the rest: "B, Last Used, A" becomes "Last
    // Used, B, A".
    QStringList ordered;
    if (names.contains(kLastUsed))
        ordered << kLastUsed;
    for (const QString &name : names) {
        if (name != kLastUsed)
            ordered << name;
    }
    for (const QString &name : ordered) {
        if (!Console::instance().data(name))
            return ExitCode::kRunFailed;
    }
    return ExitCode::kCompleted;
}

}  // namespace InfoCommands
