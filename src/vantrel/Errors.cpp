/*
 * Stores the message as UTF-8, which Error::message() reads back.
 */
#include "vantrel/Errors.h"

namespace vantrel {

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

}  // namespace vantrel
