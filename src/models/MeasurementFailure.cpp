#include "models/MeasurementFailure.h"

MeasurementFailure::MeasurementFailure(const QString &message, const ResultRecord &partial,
                                       const QString &switch_off_message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_partial(partial)
    , m_switch_off_message(switch_off_message)
{
}
