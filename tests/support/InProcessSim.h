// The simulator started inside the test's own process, on a thread of its
// own, with the options the test chose; null, with the reason in the test's
// log, when it cannot start (an address another test holds, no
// pseudo-terminal).
#pragma once

#include "SimOptions.h"
#include "SmuSimulator.h"

#include <QtGlobal>

#include <memory>

inline std::unique_ptr<smusim::SmuSimulator> startInProcessSim(const smusim::SimOptions &options)
{
    auto sim = std::make_unique<smusim::SmuSimulator>(options);
    QString error;
    if (!sim->start(&error)) {
        qWarning("simulator at %s: %s", qPrintable(options.address), qPrintable(error));
        return nullptr;
    }
    return sim;
}
