/*
 * Builds the list of reachable instruments in two passes and answers the riser query for a single
 * address. The serial pass locks the candidate ports, asks each one that can be opened for its
 * product id over a bare QSerialPort, and opens a full Device only on those that answered as
 * instruments. The network pass starts from the addresses that replied to a broadcast and locks
 * and checks them one at a time. A failure on one port or address is logged and the search goes
 * on, so the caller gets a result and not an exception for a vantrel::Error.
 */
#include "util/FindDevices.h"

#include "util/InstrumentLock.h"
#include "util/Pixgatev2.h"
#include "vantrel/Device.h"
#include "vantrel/Environment.h"
#include "vantrel/SerialUtils.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QTextCodec>

#include <algorithm>
#include <vector>

namespace FindDevices {

namespace {

Q_LOGGING_CATEGORY(lcFind, "FindDevices")

const QByteArray kProductQuery("product id");
const QString kProductId = QStringLiteral("V-750");
constexpr int kProductReplyBytes = 5;
constexpr int kProbeReadTimeoutMs = 100;
constexpr int kProbeWriteTimeoutMs = 1000;
// Serial numbers written in this year mark boards that must not be offered.
constexpr unsigned kExcludedYear = 67;

enum class Probe { Instrument, Other, Failed };

// The converter state counts invalid sequences and also a multi-byte character cut off at the end,
// which plain decoding would hide behind replacement characters. MIB 106 is UTF-8. An empty array
// passes.
bool isUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Asks the port for its product id without a handle; the port is closed on every path.
Probe probeSerialPort(const QString &name)
{
    QSerialPort port;
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite)) {
        qCInfo(lcFind, "Serial port %s does not open: %s", qUtf8Printable(name), qUtf8Printable(port.errorString()));
        return Probe::Failed;
    }
    // Declared after port and so destroyed before it: each return below closes the port, which
    // must be free again when findDevices opens a Device on the same name.
    struct Closer
    {
        QSerialPort &p;
        ~Closer() { p.close(); }
    } closer{port};
    if (!port.setBaudRate(9600) || !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity)
        || !port.setStopBits(QSerialPort::OneStop) || !port.setFlowControl(QSerialPort::NoFlowControl)) {
        qCInfo(lcFind, "Serial port %s cannot be set up: %s", qUtf8Printable(name), qUtf8Printable(port.errorString()));
        return Probe::Failed;
    }

    QElapsedTimer clock;
    clock.start();
    // write only queues the bytes; the loop below drives them out.
    if (port.write(kProductQuery) != kProductQuery.size())
        return Probe::Failed;
    while (port.bytesToWrite() > 0) {
        const qint64 left = kProbeWriteTimeoutMs - clock.elapsed();
        if (left <= 0 || !port.waitForBytesWritten(static_cast<int>(left))) {
            // The wait can report failure although the last bytes have just left, so the buffer
            // decides, not the return value.
            if (port.bytesToWrite() == 0)
                break;
            qCInfo(lcFind, "Serial port %s: the probe's write timed out", qUtf8Printable(name));
            // Drops the unsent rest of the query, so that closing the port does not have to deal
            // with it.
            port.clear(QSerialPort::Output);
            return Probe::Failed;
        }
    }

    QByteArray reply;
    clock.restart();
    // One deadline covers the whole reply, not each piece. Reading stops at 5 bytes, the length of
    // "V-750", so a line end after the id is neither waited for nor compared. With 60 ms gone, the
    // next wait lasts at most 40 ms.
    while (reply.size() < kProductReplyBytes) {
        reply += port.read(kProductReplyBytes - reply.size());
        const qint64 left = kProbeReadTimeoutMs - clock.elapsed();
        if (reply.size() >= kProductReplyBytes || left <= 0)
            break;
        // Gives up only when nothing is there to read; bytes that came in as the wait ran out are
        // still fetched by the next turn.
        if (!port.waitForReadyRead(static_cast<int>(left)) && port.bytesAvailable() == 0)
            break;
    }
    // A port that stays silent gives an empty reply, which is valid UTF-8 but not the id. It ends
    // as Other and is therefore not listed among the errors.
    if (!isUtf8(reply))
        return Probe::Other;
    return QString::fromUtf8(reply) == kProductId ? Probe::Instrument : Probe::Other;
}

// Board label and year, each from its own "serial" exchange.
struct Identity
{
    QString label;
    unsigned year;
};

// Addresses compare as the lock knows them ("com3" is "COM3").
bool excluded(const FindOptions &options, const QString &address)
{
    const QString key = InstrumentLock::key(address);
    return std::any_of(options.exclude.cbegin(), options.exclude.cend(),
                       [&](const QString &other) { return InstrumentLock::key(other) == key; });
}

// A vantrel::Error from either exchange passes to the caller: the serial pass then lists the port
// as an error, the network pass only logs it.
Identity identify(vantrel::Device &device)
{
    Identity id;
    id.label = QStringLiteral("V%1").arg(device.serial().board_number);
    id.year = device.serial().year;
    return id;
}

}  // namespace

QStringList FindResult::addresses() const
{
    QStringList list;
    for (const FoundDevice &d : devices)
        list << d.address;
    return list;
}

QString FindResult::label(const QString &address) const
{
    for (const FoundDevice &d : devices)
        if (d.address == address)
            return d.label;
    return QString();
}

bool FindResult::contains(const QString &address) const
{
    return std::any_of(devices.cbegin(), devices.cend(), [&](const FoundDevice &d) { return d.address == address; });
}

FindResult findDevices(const QStringList &exclude)
{
    FindOptions options;
    options.exclude = exclude;
    return findDevices(options);
}

FindResult findDevices(const FindOptions &options)
{
    FindResult result;

    // The locks are taken before a port is opened at all, even only to see
    // whether it opens: a run re-opens its port for every step, and finding
    // it open would fail the run.
    QStringList candidates;
    // Without a port list the serial pass has nothing to do, but the network search still runs.
    try {
        candidates = vantrel::serialPortCandidates();
    } catch (const vantrel::Error &e) {
        qCWarning(lcFind, "%s", e.what());
    }
    // Keeps the locks alive beyond the loop that takes them, through probing and identification,
    // until held is cleared.
    std::vector<InstrumentLock> held;
    QStringList free_ports;
    for (const QString &name : candidates) {
        if (excluded(options, name))
            continue;
        InstrumentLock lock(name, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
        if (lock.busy()) {
            qCInfo(lcFind, "%s", qUtf8Printable(lock.error()));
            result.busy << name;
            continue;
        }
        // A lock that cannot be used for another reason than a run is only logged; the port is
        // searched all the same.
        if (!lock.error().isEmpty())
            qCWarning(lcFind, "%s", qUtf8Printable(lock.error()));
        held.push_back(std::move(lock));
        free_ports << name;
    }

    QStringList instrument_ports;
    for (const QString &name : vantrel::openablePorts(free_ports)) {
        switch (probeSerialPort(name)) {
        case Probe::Instrument:
            instrument_ports << name;
            break;
        case Probe::Failed:
            result.errors << name;
            break;
        case Probe::Other:
            break;
        }
    }

    // Starts after the probes have ended and closed their ports, since Device opens the port anew.
    for (const QString &name : instrument_ports) {
        try {
            vantrel::Device device = vantrel::Device::USB(name);
            const Identity id = identify(device);
            // A board of the excluded year is dropped silently, as neither a device nor an error.
            if (id.year != kExcludedYear)
                result.devices.append({name, id.label});
        } catch (const vantrel::Error &e) {
            qCWarning(lcFind, "Instrument on %s not identified: %s", qUtf8Printable(name), e.what());
            result.errors << name;
        }
    }
    // The serial ports are finished with, so a run may have them while the network search waits
    // for its replies.
    held.clear();

    QStringList answered;
    try {
        answered = vantrel::Device::discoverAddresses(options.broadcast_address, options.timeout);
    } catch (const vantrel::Error &e) {
        qCWarning(lcFind, "Network search failed: %s", e.what());
    }
    for (const QString &address : answered) {
        // contains drops an address that is already in the list, for example one that answered
        // twice.
        if (excluded(options, address) || result.contains(address))
            continue;
        // Lives until the end of this turn of the loop, so it covers the whole exchange with the
        // device.
        const InstrumentLock lock(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
        if (lock.busy()) {
            qCInfo(lcFind, "%s", qUtf8Printable(lock.error()));
            result.busy << address;
            continue;
        }
        try {
            vantrel::Device device = vantrel::Device::Network(address);
            const Identity id = identify(device);
            const vantrel::ReplyValue product = device["product"]["id"]();
            // An answer to the broadcast is not enough: the host must also give the product id as
            // text. isText is tested first, so text() is read only from a text reply.
            const bool is_instrument = product.isText() && product.text() == kProductId;
            if (is_instrument && id.year != kExcludedYear)
                result.devices.append({address, id.label});
        } catch (const vantrel::Error &e) {
            qCWarning(lcFind, "Instrument at %s not identified: %s", qUtf8Printable(address), e.what());
        }
    }
    return result;
}

// Each path that ends without an answer fills in failure and leaves riser_id at 0, so callers must
// look at answered before they take 0 to mean that there is no riser.
RiserLookup lookUpRiser(const QString &address)
{
    RiserLookup lookup;
    if (address.isEmpty()) {
        lookup.failure = QStringLiteral("No instrument address.");
        return lookup;
    }
    const InstrumentLock lock(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
    if (lock.busy()) {
        lookup.busy = true;
        lookup.failure = lock.error();
        return lookup;
    }
    const int port = vantrel::isSerialAddress(address) ? 0 : vantrel::kInstrumentPort;
    try {
        vantrel::Device device(address, port);
        lookup.riser_id = Pixgatev2::riserTypeOf(device["pixgateio"]["get"]["rbid"]());
        // Set last: an error while connecting, asking or reading the reply leaves it false.
        lookup.answered = true;
    } catch (const vantrel::Error &e) {
        qCInfo(lcFind, "No riser ID from %s: %s", qUtf8Printable(address), e.what());
        lookup.failure = e.message();
    }
    return lookup;
}

int getPixgateRiserID(const QString &address)
{
    return lookUpRiser(address).riser_id;
}

}  // namespace FindDevices
