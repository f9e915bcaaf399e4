/*
 * Default transport operations for subclasses to override: each logs a critical message and does
 * nothing more, and read() returns nullopt.
 */
#include "vantrel/Connection.h"

#include "vantrel/Log.h"

namespace vantrel {

std::optional<QString> Connection::read(bool)
{
    qCCritical(lcVantrel, "Method not implemented (%s)", "read the reply text");
    return std::nullopt;
}

void Connection::write(const QByteArray &)
{
    qCCritical(lcVantrel, "Method not implemented (%s)", "write a command");
}

void Connection::close()
{
    qCCritical(lcVantrel, "Method not implemented (%s)", "close the connection");
}

}  // namespace vantrel
