// "mireth-cli measure": one measurement from a stored profile or a settings
// file, the points streamed to standard output, and with --out the result
// saved exactly as the application's "Save Data" saves it, also the partial
// data of a run that was stopped or failed.
#pragma once

#include "util/SettingsRecord.h"

#include <QStringList>

#include <memory>

class RunJournal;

namespace MeasureCommand {

extern const char kHelp[];

// Returns the exit status (see ExitCode.h).
int run(const QStringList &arguments);

// Why the save target would only fail after the measurement; empty when it
// will do. `more_names`: further files the run saves beside the usual ones.
QString saveTargetProblem(const SettingsRecord &record, const QStringList &more_names = {});
// Lets go of a finished run's journal (`keep` false: its points are safe
// elsewhere or there were none), or says where it is kept; null: none was
// opened.
void sayJournal(const std::shared_ptr<RunJournal> &journal, bool keep);

}  // namespace MeasureCommand
