/*
 * Finds usable serial ports by trial, opening each candidate and leaving out those that throw
 * SerialError.
 */
#include "vantrel/SerialUtils.h"

#include "vantrel/Environment.h"
#include "vantrel/Log.h"

#include "vantrel/Constants.h"
#include "vantrel/Errors.h"
#include "vantrel/NativeSerial.h"

namespace vantrel {

QStringList serial_ports()
{
    return openablePorts(serialPortCandidates());
}

QStringList openablePorts(const QStringList &candidates)
{
    QStringList result;
    for (const QString &name : candidates) {
        try {
            NativeSerial port(name, kSerialBaud);
            // Closed before the name is listed, so the port is free again for the caller.
            port.close();
            result << name;
        } catch (const SerialError &e) {
            // One port that fails to open must not end the scan of the others.
            qCDebug(lcVantrel, "%s", e.what());
        }
    }
    return result;
}

bool isSerialAddress(const QString &address)
{
    return address.contains(QLatin1String("COM")) || address.contains(QLatin1String("com"))
        || address.startsWith(QLatin1Char('/'));
}

}  // namespace vantrel
