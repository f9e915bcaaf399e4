#include "util/FindDevices.h"

#include "util/Pixgatev2.h"
#include "vantrel/Device.h"
#include "vantrel/SerialUtils.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QTextCodec>

#include <algorithm>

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
    if (port.write(kProductQuery) != kProductQuery.size())
        return Probe::Failed;
    while (port.bytesToWrite() > 0) {
        const qint64 left = kProbeWriteTimeoutMs - clock.elapsed();
        if (left <= 0 || !port.waitForBytesWritten(static_cast<int>(left))) {
            if (port.bytesToWrite() == 0)
                break;
            qCInfo(lcFind, "Serial port %s: the probe's write timed out", qUtf8Printable(name));
            port.clear(QSerialPort::Output);
            return Probe::Failed;
        }
    }

    QByteArray reply;
    clock.restart();
    while (reply.size() < kProductReplyBytes) {
        reply += port.read(kProductReplyBytes - reply.size());
        const qint64 left = kProbeReadTimeoutMs - clock.elapsed();
        if (reply.size() >= kProductReplyBytes || left <= 0)
            break;
        if (!port.waitForReadyRead(static_cast<int>(left)) && port.bytesAvailable() == 0)
            break;
    }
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

    QStringList instrument_ports;
    QStringList ports;
    try {
        ports = vantrel::serial_ports();
    } catch (const vantrel::Error &e) {
        qCWarning(lcFind, "%s", e.what());
    }
    for (const QString &name : ports) {
        if (options.exclude.contains(name))
            continue;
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

    for (const QString &name : instrument_ports) {
        try {
            vantrel::Device device = vantrel::Device::USB(name);
            const Identity id = identify(device);
            if (id.year != kExcludedYear)
                result.devices.append({name, id.label});
        } catch (const vantrel::Error &e) {
            qCWarning(lcFind, "Instrument on %s not identified: %s", qUtf8Printable(name), e.what());
            result.errors << name;
        }
    }

    QStringList answered;
    try {
        answered = vantrel::Device::discoverAddresses(options.broadcast_address, options.timeout);
    } catch (const vantrel::Error &e) {
        qCWarning(lcFind, "Network search failed: %s", e.what());
    }
    for (const QString &address : answered) {
        if (options.exclude.contains(address))
            continue;
        try {
            vantrel::Device device = vantrel::Device::Network(address);
            const Identity id = identify(device);
            const vantrel::ReplyValue product = device["product"]["id"]();
            const bool is_instrument = product.isText() && product.text() == kProductId;
            if (is_instrument && id.year != kExcludedYear && !result.contains(address))
                result.devices.append({address, id.label});
        } catch (const vantrel::Error &e) {
            qCWarning(lcFind, "Instrument at %s not identified: %s", qUtf8Printable(address), e.what());
        }
    }
    return result;
}

int getPixgateRiserID(const QString &address)
{
    if (address.isEmpty())
        return 0;
    const int port = vantrel::isSerialAddress(address) ? 0 : vantrel::kInstrumentPort;
    try {
        vantrel::Device device(address, port);
        return Pixgatev2::getRiserType(device);
    } catch (const vantrel::Error &e) {
        qCInfo(lcFind, "No riser ID from %s: %s", qUtf8Printable(address), e.what());
        return 0;
    }
}

}  // namespace FindDevices
