/*
 * Decides which serial ports and which broadcast address the instrument link uses. In both cases
 * an environment variable wins over the built-in answer, and it is read afresh on each call, so a
 * change takes effect at the next one. serialPortCandidates() asks serialPortOverride() first and
 * lists the platform's ports only when that is absent.
 */
#include "vantrel/Environment.h"

#include "vantrel/Errors.h"

#include <QCollator>
#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>

namespace vantrel {

namespace {

const char kSerialPortsVariable[] = "MIRETH_SERIAL_PORTS";
const char kBroadcastVariable[] = "MIRETH_BROADCAST_ADDRESS";
const char kLimitedBroadcast[] = "255.255.255.255";

#if !defined(Q_OS_WIN)
QStringList sortedNaturally(QStringList names)
{
    // ttyS2 before ttyS10, ttyACM0 before ttyUSB0: a stable order across runs.
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return names;
}
#endif

}  // namespace

std::optional<QStringList> serialPortOverride()
{
    // Unset and empty differ: an empty value goes on to give an empty list, which
    // serialPortCandidates() returns without looking at the platform's ports.
    if (!qEnvironmentVariableIsSet(kSerialPortsVariable))
        return std::nullopt;
    const QString value = qEnvironmentVariable(kSerialPortsVariable);
    QStringList ports;
    for (const QString &item : value.split(QDir::listSeparator())) {
        // Blank items are dropped: with ":" as separator, "/dev/ttyS0: :/dev/ttyS1" gives two
        // ports.
        if (!item.trimmed().isEmpty())
            ports << item.trimmed();
    }
    return ports;
}

QStringList serialPortCandidates()
{
    if (auto ports = serialPortOverride())
        return *ports;
#if defined(Q_OS_WIN)
    QStringList names;
    for (int i = 1; i <= 256; ++i)
        names << QStringLiteral("COM%1").arg(i);
    return names;
#elif defined(Q_OS_MACOS)
    QStringList names;
    const QDir dev(QStringLiteral("/dev"));
    // QDir::System makes Qt list device nodes, which are not regular files.
    for (const QString &name : dev.entryList({QStringLiteral("tty.usb*")}, QDir::System | QDir::Files))
        names << dev.absoluteFilePath(name);
    return sortedNaturally(names);
#elif defined(Q_OS_LINUX) || defined(Q_OS_CYGWIN)
    // Only the system's real serial devices: opening every /dev/tty* would
    // write probes into consoles and terminals.
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    names.removeDuplicates();
    return sortedNaturally(names);
#else
    throw Error(QStringLiteral("Unsupported platform"));
#endif
}

QString defaultBroadcastAddress()
{
    // Trimmed first, so a value of blanks also falls back to the limited broadcast.
    const QString value = qEnvironmentVariable(kBroadcastVariable).trimmed();
    return value.isEmpty() ? QString::fromLatin1(kLimitedBroadcast) : value;
}

}  // namespace vantrel
