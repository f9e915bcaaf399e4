// A failure that ended a run unexpectedly. It carries everything measured up
// to the failure (finished pixels and the partial pixel), so that no data is
// lost, and the failure of the switch-off attempted after it, if any.
#pragma once

#include "models/ResultRecord.h"

#include <QString>

#include <stdexcept>

class MeasurementFailure : public std::runtime_error
{
public:
    MeasurementFailure(const QString &message, const ResultRecord &partial,
                       const QString &switch_off_message = QString());

    QString message() const { return m_message; }
    // What was measured before the failure.
    const ResultRecord &partialResult() const { return m_partial; }
    // Why the outputs could not be switched off afterwards; empty when they were.
    QString switchOffMessage() const { return m_switch_off_message; }

private:
    QString m_message;
    ResultRecord m_partial;
    QString m_switch_off_message;
};
