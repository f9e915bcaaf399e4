// A failure that ended a run unexpectedly. It carries everything measured up
// to the failure (finished pixels and the partial pixel), so that no data is
// lost, the failure of the switch-off attempted after it, if any, and its
// kind: whether the link to the instrument failed (which a campaign rides
// out) or something an answer from the instrument does not cure.
#pragma once

#include "models/ResultRecord.h"

#include <QString>

#include <exception>
#include <stdexcept>

class MeasurementFailure : public std::runtime_error
{
public:
    enum class Kind {
        Link,        // closed or refused connection, timeout, serial port failure
        Instrument,  // the instrument's own error reply, a reply in no form it should have
        Other,       // anything else: a bad setting, a file, memory
    };

    MeasurementFailure(const QString &message, const ResultRecord &partial,
                       const QString &switch_off_message = QString(), Kind kind = Kind::Other);

    QString message() const { return m_message; }
    // What was measured before the failure.
    const ResultRecord &partialResult() const { return m_partial; }
    // Why the outputs could not be switched off afterwards; empty when they were.
    QString switchOffMessage() const { return m_switch_off_message; }
    Kind kind() const { return m_kind; }

    // The kind of a failure as the instrument link throws it.
    static Kind kindOf(const std::exception &failure);

private:
    QString m_message;
    ResultRecord m_partial;
    QString m_switch_off_message;
    Kind m_kind;
};
