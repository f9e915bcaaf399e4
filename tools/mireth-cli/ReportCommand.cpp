/*
 * Loads a campaign's data from its folder and writes the report, with an exit status for each way
 * it can end. Wrong arguments and a campaign that cannot be read both return before anything is
 * written.
 */
#include "ReportCommand.h"

#include "CliArguments.h"
#include "CliRefusal.h"
#include "Console.h"
#include "ExitCode.h"

#include "report/CampaignReport.h"

#include <QDir>

#include <cstdio>

namespace ReportCommand {

const char kHelp[] =
    "Usage: mireth-cli report DIR [--out FILE]\n"
    "Writes the report of the campaign in DIR, finished or under way: an A4 PDF\n"
    "with the conditions, the sweep, tracker and schedule settings, the\n"
    "lifetimes (T95, T80, Ts95, Ts80, retained at 1000 h), each pixel's time at\n"
    "its maximum power point, open and otherwise, and plots of the maximum\n"
    "power, the light level, Voc, the fill factor and the current against time.\n"
    "A campaign writes it itself when it ends.\n"
    "\n"
    "  --out FILE   where to write it (default: \"LABEL Report.pdf\" in DIR)\n"
    "\n"
    "Needs no display. Exit status: 0 written, 1 it cannot be written, 2 DIR\n"
    "holds no campaign that can be read.\n";

int run(const QStringList &arguments)
{
    const CliArguments args(arguments, {QStringLiteral("--out")}, {});
    // Answered before the arguments are checked, so --help needs no folder.
    if (args.help()) {
        std::fputs(kHelp, stdout);
        return ExitCode::kCompleted;
    }
    if (!args.ok())
        return CliRefusal::usageError(args.error(), kHelp);
    // Exactly one folder: two are refused just as none is.
    if (args.positional().size() != 1)
        return CliRefusal::usageError(QStringLiteral("Give the campaign's folder."), kHelp);
    const QString folder = args.positional().first();
    const CampaignReportData data = CampaignReportData::load(folder);
    if (!data.problem.isEmpty())
        return CliRefusal::rejected({data.problem});
    // The default path needs the campaign's label, so the data has to be loaded first. A path from
    // --out is passed on as given, not joined to the campaign's folder.
    const QString path = args.has(QStringLiteral("--out")) ? args.value(QStringLiteral("--out"))
                                                           : CampaignReport::defaultPath(folder, data.label);
    const QString failure = CampaignReport::write(data, path);
    Console &console = Console::instance();
    // write() returns the failure text, and an empty one means the report was written.
    if (!failure.isEmpty()) {
        console.error(failure);
        return ExitCode::kRunFailed;
    }
    console.information(QStringLiteral("Report written to %1.").arg(QDir::toNativeSeparators(path)));
    return ExitCode::kCompleted;
}

}  // namespace ReportCommand
