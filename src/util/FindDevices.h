// Which instruments can be reached now, over USB and the local network, and
// which riser board sits on the switch board of a chosen instrument. Used by
// the main window at start-up and on refresh; both calls block their caller.
// Neither touches an instrument that a run (here or in another program) holds
// the InstrumentLock of.
#pragma once

#include "vantrel/Constants.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace FindDevices {

struct FoundDevice
{
    QString address;   // serial port name or IP address
    QString label;     // "V" + board number
};

struct FindResult
{
    // USB instruments in port order, then network instruments in reply order.
    QVector<FoundDevice> devices;
    // Serial ports that failed: the probe's write timed out, the port could
    // not be opened, or an instrument on it failed its identification.
    QStringList errors;
    // Left alone because a run is using them: serial ports, and network
    // instruments that answered the probe.
    QStringList busy;

    QStringList addresses() const;
    QString label(const QString &address) const;   // empty when not found
    bool contains(const QString &address) const;
};

struct FindOptions
{
    // Left out of the search, not even opened: e.g. the instrument a
    // measurement is using.
    QStringList exclude;
    // Target of the network probe; absent: vantrel::defaultBroadcastAddress().
    std::optional<QString> broadcast_address;
    double timeout = vantrel::kDiscoveryTimeout;
};

FindResult findDevices(const FindOptions &options = {});
FindResult findDevices(const QStringList &exclude);

struct RiserLookup
{
    bool answered = false;   // the instrument replied to the riser query
    bool busy = false;       // not asked: a run is using it
    int riser_id = 0;        // 0 also for no riser and no board
    QString failure;         // why nothing answered, for the user
};

// The riser query on the instrument at `address` (serial when it names a
// port, else TCP 8888), telling an instrument without riser or board from
// one that did not answer, is busy with a run, or is not there.
RiserLookup lookUpRiser(const QString &address);

// Riser ID of the instrument at `address`; 0 for an empty address, no riser,
// no board, a busy instrument or any failure.
int getPixgateRiserID(const QString &address);

}  // namespace FindDevices
