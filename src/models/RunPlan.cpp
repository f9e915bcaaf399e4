#include "models/RunPlan.h"

#include "models/RunSettings.h"

namespace RunPlan {

RunProgress forRun(const SettingsRecord &run)
{
    // The engine's own reading of the record gives the sweep it will run, and
    // refuses what it would refuse.
    const RunSettings::From read = RunSettings::from(run);
    if (!read.settings)
        return RunProgress();
    return RunProgress(read.settings->pixels.size(), read.settings->pointsPerPixel());
}

}  // namespace RunPlan
