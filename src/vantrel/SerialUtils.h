// Listing of the serial ports an instrument may be on.
#pragma once

#include <QStringList>

namespace vantrel {

// Names of the candidate ports that can be opened now, in candidate order.
QStringList serial_ports();

// The names among `candidates` that can be opened now, in their order. Each
// is opened and closed again: callers leave out the ports a run is using.
QStringList openablePorts(const QStringList &candidates);

// True when the address names a serial port ("COM3", "com3", a device path)
// rather than a network address.
bool isSerialAddress(const QString &address);

}  // namespace vantrel
