// The plan of a run as the engine will measure it: its pixels and the points
// each gives (the way back of a reverse sweep included), from the engine's own
// reading of the settings record. Shared by the control panel's progress and
// mireth-cli's progress line, so that both count the same steps.
#pragma once

#include "util/RunProgress.h"
#include "util/SettingsRecord.h"

namespace RunPlan {

// Empty (no pixels, no points) for a record the engine refuses.
RunProgress forRun(const SettingsRecord &run);

}  // namespace RunPlan
