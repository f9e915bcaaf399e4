#pragma once

#include "models/IVMeasurement.h"

#include <QString>

// Runs the engine under a caller's instrument lock (a campaign's, a
// stabilised-power run's) for the scope's life, and under locks of its own
// again afterwards.
class CallerLock
{
public:
    CallerLock(IVMeasurement &engine, const QString &address) : m_engine(engine) { engine.setCallerLock(address); }
    ~CallerLock() { m_engine.setCallerLock(QString()); }
    CallerLock(const CallerLock &) = delete;
    CallerLock &operator=(const CallerLock &) = delete;

private:
    IVMeasurement &m_engine;
};
