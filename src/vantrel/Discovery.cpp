// Device::discoverAddresses: the UDP broadcast search for instruments.
#include "vantrel/Device.h"

#include "vantrel/Environment.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSocket.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>

namespace vantrel {

namespace {

constexpr int kBindAttempts = 20;   // random local ports tried before giving up
constexpr int kReplyBytes = 4;      // the reply's content is not used

}  // namespace

QStringList Device::discoverAddresses(const std::optional<QString> &broadcast_address, double timeout)
{
    const QString target = broadcast_address ? *broadcast_address : defaultBroadcastAddress();
    NativeSocket socket(NativeSocket::Type::Udp);   // closed on every path
    bool bound = false;
    for (int i = 0; i < kBindAttempts && !bound; ++i)
        bound = socket.tryBindAny(QRandomGenerator::global()->bounded(kLocalDiscoveryPortMin, kLocalDiscoveryPortMax + 1));
    if (!bound)
        throw SocketError(QStringLiteral("No free local port for the instrument search."));
    socket.enableBroadcast();
    socket.sendTo(QByteArray(kDiscoveryProbe), target, kDiscoveryPort);

    // Each sender counts once, and the whole search has a deadline: a flood
    // of replies neither lists an instrument twice nor keeps the search going.
    QStringList addresses;
    QElapsedTimer total;
    total.start();
    const double deadline = std::max(kDiscoveryDeadline, timeout);
    QElapsedTimer since;
    since.start();
    const auto seconds = [](const QElapsedTimer &clock) { return clock.nsecsElapsed() / 1e9; };
    for (;;) {
        const double quiet_left = timeout - seconds(since);
        const double total_left = deadline - seconds(total);
        if (quiet_left < 0 || total_left <= 0)
            break;
        if (socket.waitReadable(std::min(quiet_left, total_left)) == NativeSocket::Wait::Timeout)
            break;
        QString sender;
        socket.receiveFrom(kReplyBytes, &sender);
        if (addresses.contains(sender) || addresses.size() >= kMaxDiscoveredInstruments)
            continue;
        since.restart();
        qCDebug(lcVantrel, "Discovery reply from %s", qUtf8Printable(sender));
        addresses << sender;
    }
    return addresses;
}

}  // namespace vantrel
