// Listing of the serial ports an instrument may be on.
#pragma once

#include <QStringList>

namespace vantrel {

// Names of the candidate ports that can be opened now, in candidate order.
QStringList serial_ports();

// True when the address names a serial port ("COM3", "com3", a device path)
// rather than a network address.
bool isSerialAddress(const QString &address);

}  // namespace vantrel
