#include "models/MeasurementFailure.h"

#include "vantrel/Errors.h"

MeasurementFailure::MeasurementFailure(const QString &message, const ResultRecord &partial,
                                       const QString &switch_off_message, Kind kind)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_partial(partial)
    , m_switch_off_message(switch_off_message)
    , m_kind(kind)
{
}

MeasurementFailure::Kind MeasurementFailure::kindOf(const std::exception &failure)
{
    if (const auto *known = dynamic_cast<const MeasurementFailure *>(&failure))
        return known->kind();
    // A socket failure that is not a refused or closed connection is a
    // connect or reply that timed out, or no route: the link all the same.
    if (dynamic_cast<const vantrel::SerialError *>(&failure) || dynamic_cast<const vantrel::ConnectionError *>(&failure)
        || dynamic_cast<const vantrel::SocketError *>(&failure))
        return Kind::Link;
    if (dynamic_cast<const vantrel::ConversionError *>(&failure) || dynamic_cast<const vantrel::DecodeError *>(&failure))
        return Kind::Instrument;
    return Kind::Other;
}
