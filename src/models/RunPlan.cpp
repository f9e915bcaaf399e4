#include "models/RunPlan.h"

#include "models/IVMeasurement.h"

#include <exception>

namespace RunPlan {

RunProgress forRun(const SettingsRecord &run)
{
    // The engine's own reading of the record gives the sweep it will run, and
    // refuses what it would refuse.
    IVMeasurement engine;
    try {
        engine.updateSettings(run);
    } catch (const std::exception &) {
        return RunProgress();
    }
    return RunProgress(engine.pixel_list.size(),
                       RunProgress::pointsPerPixel(engine.volt_list.size(), engine.hysteresis != 0));
}

}  // namespace RunPlan
