// "mireth-cli campaign": a stability campaign from a stored profile or a
// settings file, or one left unfinished resumed from its folder, through the
// same campaign engine as the window. Trend lines on standard output as they
// are made; messages and, on a terminal, a status line on standard error.
#pragma once

#include <QStringList>

namespace CampaignCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

}  // namespace CampaignCommand
