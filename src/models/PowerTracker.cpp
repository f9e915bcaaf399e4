/*
 * Makes the tracker that a Choice names and hands its ownership to the caller.
 */
#include "models/PowerTracker.h"

#include "models/MppTracker.h"
#include "models/SettlingTracker.h"

std::unique_ptr<PowerTracker> PowerTracker::create(const Choice &choice, double start_v, double voc)
{
    // The delay is not used here: this tracker steps at every reading.
    if (choice.algorithm == Algorithm::PerturbObserve)
        return std::make_unique<MppTracker>(start_v, voc, choice.step);
    return std::make_unique<SettlingTracker>(start_v, voc, choice.step, choice.delay);
}
