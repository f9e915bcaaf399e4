// "mireth-cli measure": one measurement from a stored profile or a settings
// file, the points streamed to standard output, and with --out the result
// saved exactly as the application's "Save Data" saves it, also the partial
// data of a run that was stopped or failed.
#pragma once

#include <QStringList>

namespace MeasureCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

}  // namespace MeasureCommand
