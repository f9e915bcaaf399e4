// "mireth-cli spo": the stabilised power output of the pixels of a stored
// profile or a settings file: each pixel swept out and back, held at the
// sweep's maximum power until its power stops drifting, optionally tracked
// after it; the sweep's points and the readings streamed to standard output,
// and with --out the sweep saved as "Save Data" saves it, the readings in
// "LABEL Pixel N Stabilised.csv" and the figures at the end of the results file.
#pragma once

#include <QStringList>

namespace SpoCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

}  // namespace SpoCommand
