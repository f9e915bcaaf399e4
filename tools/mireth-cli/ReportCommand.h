// "mireth-cli report DIR": the report of the campaign in DIR, "LABEL
// Report.pdf" in the folder (or --out FILE), made as the campaign window
// makes it, on Qt's offscreen platform, so that it needs no display.
#pragma once

#include <QStringList>

namespace ReportCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

}  // namespace ReportCommand
