// "mireth-cli recover": saves the data a killed or unsaved run left in its
// journal, as the application saves it after offering it at its start, and
// lets the journal go once the data is saved.
#pragma once

#include <QStringList>

namespace RecoverCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

}  // namespace RecoverCommand
