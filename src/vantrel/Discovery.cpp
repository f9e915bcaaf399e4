// Device::discoverAddresses: the UDP broadcast search for instruments.
#include "vantrel/Device.h"

#include "vantrel/Environment.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSocket.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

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

    QStringList addresses;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() / 1000.0 <= timeout) {
        if (socket.waitReadable(timeout) == NativeSocket::Wait::Timeout)
            break;
        QString sender;
        socket.receiveFrom(kReplyBytes, &sender);
        since.restart();
        qCDebug(lcVantrel, "Discovery reply from %s", qUtf8Printable(sender));
        addresses << sender;
    }
    return addresses;
}

}  // namespace vantrel
