// The two environment overrides of the instrument link, so that tests and
// demonstrations never reach real serial ports or the real network.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel {

// MIRETH_SERIAL_PORTS, split at the platform's path-list separator, when the
// variable is set (set but empty: no ports); absent when it is not set.
std::optional<QStringList> serialPortOverride();

// The serial port names to try: the override when set, else the platform's
// candidates (Windows "COM1".."COM256", Linux the system's serial devices,
// macOS "/dev/tty.usb*"). Throws Error("Unsupported platform") elsewhere.
QStringList serialPortCandidates();

// MIRETH_BROADCAST_ADDRESS when set and not empty, else "255.255.255.255".
QString defaultBroadcastAddress();

}  // namespace vantrel
