// The switch board's command series, text forms, pauses and completion flags,
// against a recording fake instrument.
#include "util/Pixgatev2.h"

#include "vantrel/Device.h"
#include "vantrel/Errors.h"
#include "vantrel/FakeConnection.h"

#include <QtTest>

using vantrel::Device;
using vantrel::FakeLink;

namespace {

// Checks the exact command texts that Pixgatev2 sends, by running its operations on a Device whose
// connection is a recording fake. The data tables name an operation as text, run() turns the name
// into the call, and a Board holds the link, the device and the replies to the two reads. A test
// sets up replies or failures on the link first, runs the operation, and then compares the result
// and the recorded commands. A serial failure ends a series with result 0, whereas connection and
// socket errors reach the caller.
constexpr qint64 kPauseNs = 50'000'000;  // 0.05 s after every board setting

// Two direction settings, pins 0 to 11 for pixels 1 to 12, then pin 13: 15 commands. Pins 12 and
// 14 are not touched. The order matters, because the failure rows below expect leading parts of
// this list, and pin 13 takes 0 or 1 where the pixel pins take True or False.
const QStringList kIdleSeries{
    "pixgateio set direction ppins 0 0",
    "pixgateio set direction ppins 1 0",
    "pixgateio set value pin 0 False",
    "pixgateio set value pin 1 False",
    "pixgateio set value pin 2 False",
    "pixgateio set value pin 3 False",
    "pixgateio set value pin 4 False",
    "pixgateio set value pin 5 False",
    "pixgateio set value pin 6 False",
    "pixgateio set value pin 7 False",
    "pixgateio set value pin 8 False",
    "pixgateio set value pin 9 False",
    "pixgateio set value pin 10 False",
    "pixgateio set value pin 11 False",
    "pixgateio set value pin 13 0",
};

// Both ports are switched to direction 1 for the read of pin 15 and back to 0 after it.
const QStringList kRiserPinSeries{
    "pixgateio set direction ppins 0 1",
    "pixgateio set direction ppins 1 1",
    "pixgateio get value pin 15",
    "pixgateio set direction ppins 0 0",
    "pixgateio set direction ppins 1 0",
};

// The board answers only the two reads; everything else is a setting.
struct Board
{
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    Device device;
    // The replies can be changed after construction, since the responder looks at these members
    // when a command arrives.
    QString rbid = "[65]\n";
    QString pin15 = "1\n";

    Board()
    {
        device.add_connection(link->connect());
        // The responder keeps a pointer to this Board, so a Board must stay where it was built and
        // not be copied or moved while its link is in use. For a setting it returns no value,
        // which means no reply.
        link->setResponder([this](const QString &command) -> std::optional<QString> {
            if (command == "pixgateio get rbid")
                return rbid;
            if (command == "pixgateio get value pin 15")
                return pin15;
            return std::nullopt;
        });
    }
};

// Runs one operation by name; the result as a number (flags as 0/1).
double run(const QString &operation, Device &device)
{
    if (operation == "Initialise")
        return Pixgatev2::Initialise(device);
    if (operation == "Pixel 1 on")
        return Pixgatev2::Pixel(device, 1, true);
    if (operation == "Pixel 12 off")
        return Pixgatev2::Pixel(device, 12, false);
    if (operation == "PixelMultiple 1 x 3 on")
        return Pixgatev2::PixelMultiple(device, QVariantList{1, QString("x"), 3}, true);
    if (operation == "PixelMultiple text numbers off")
        return Pixgatev2::PixelMultiple(device, QVariantList{QString(" 4 "), 5.9, QString("2.5"), QVariant()}, false);
    if (operation == "ExternalBNC on")
        return Pixgatev2::ExternalBNC(device, true);
    if (operation == "ExternalBNC off")
        return Pixgatev2::ExternalBNC(device, false);
    if (operation == "SwitchSMU 0")
        return Pixgatev2::SwitchSMU(device, 0);
    if (operation == "SwitchSMU 1")
        return Pixgatev2::SwitchSMU(device, 1);
    if (operation == "LuxSensor on")
        return Pixgatev2::LuxSensor(device, true);
    if (operation == "LuxSensor off")
        return Pixgatev2::LuxSensor(device, false);
    if (operation == "getRiserType")
        return Pixgatev2::getRiserType(device);
    if (operation == "getRiserConnected")
        return Pixgatev2::getRiserConnected(device);
    // Ends the program, so that a misspelt name in a table cannot pass as 0, the very result
    // expected of a failed operation. The return below is not reached.
    qFatal("unknown operation");
    return 0;
}

}  // namespace

// Each test function takes its rows from the function of the same name ending in _data.
class TestPixgatev2 : public QObject
{
    Q_OBJECT

private slots:
    void commandSeries_data();
    void commandSeries();
    void serialFailureStopsTheSeries_data();
    void serialFailureStopsTheSeries();
    void otherFailuresPassOn_data();
    void otherFailuresPassOn();
    void riserType_data();
    void riserType();
    void riserConnected_data();
    void riserConnected();
    void pixelsOnRiser_data();
    void pixelsOnRiser();
};

void TestPixgatev2::commandSeries_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("result");

    QTest::newRow("Initialise: 15 commands") << "Initialise" << kIdleSeries << 1.0;
    // Pixels count from 1 and pins from 0, so pixel 1 is pin 0 and pixel 12 is pin 11.
    QTest::newRow("Pixel 1 on") << "Pixel 1 on" << QStringList{"pixgateio set value pin 0 True"} << 1.0;
    QTest::newRow("Pixel 12 off") << "Pixel 12 off" << QStringList{"pixgateio set value pin 11 False"} << 1.0;
    QTest::newRow("PixelMultiple skips a text")
        << "PixelMultiple 1 x 3 on"
        << QStringList{"pixgateio set value pin 0 True", "pixgateio set value pin 2 True"} << 1.0;
    // The elements are " 4 ", 5.9, "2.5" and an empty variant. The first is read as 4 and gives
    // pin 3, the real is cut to 5 and gives pin 4, and the last two are skipped without failing
    // the call.
    QTest::newRow("PixelMultiple whole-number texts and reals")
        << "PixelMultiple text numbers off"
        << QStringList{"pixgateio set value pin 3 False", "pixgateio set value pin 4 False"} << 1.0;
    QTest::newRow("ExternalBNC on") << "ExternalBNC on" << QStringList{"pixgateio set value pin 12 True"} << 1.0;
    QTest::newRow("ExternalBNC off") << "ExternalBNC off" << QStringList{"pixgateio set value pin 12 False"} << 1.0;
    QTest::newRow("SwitchSMU 0") << "SwitchSMU 0" << QStringList{"pixgateio set value pin 13 0"} << 1.0;
    QTest::newRow("SwitchSMU 1") << "SwitchSMU 1" << QStringList{"pixgateio set value pin 13 1"} << 1.0;
    QTest::newRow("LuxSensor on is a low pin") << "LuxSensor on" << QStringList{"pixgateio set value pin 14 False"} << 1.0;
    QTest::newRow("LuxSensor off") << "LuxSensor off" << QStringList{"pixgateio set value pin 14 True"} << 1.0;
    // The one result here that is not a completion flag: 65 is the ID in the Board's default
    // reply.
    QTest::newRow("getRiserType") << "getRiserType" << QStringList{"pixgateio get rbid"} << 65.0;
    QTest::newRow("getRiserConnected") << "getRiserConnected" << kRiserPinSeries << 1.0;
}

void TestPixgatev2::commandSeries()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, commands);
    QFETCH(double, result);

    Board board;
    QCOMPARE(run(operation, board.device), result);
    QCOMPARE(board.link->commands(), commands);

    // Every setting is sent without awaiting a reply and followed by the
    // pause; only the two reads wait for their reply.
    const auto writes = board.link->writes();
    const auto reads = board.link->reads();
    // Reads and writes are paired by index below. A setting also leaves a read entry, with `wait`
    // false, so the two lists must be equally long.
    QCOMPARE(reads.size(), writes.size());
    for (int i = 0; i < writes.size(); ++i) {
        const QString command = QString::fromUtf8(writes[i].bytes);
        const bool awaited = command.contains(" get ");
        QCOMPARE(reads[i].wait, awaited);
        // The last command has no successor to measure against, so its pause is not checked. In
        // the series of getRiserConnected the gaps after commands 1, 2 and 4 are checked: 3 is the
        // read and 5 the last.
        if (!awaited && i + 1 < writes.size()) {
            QVERIFY2(writes[i + 1].at_ns - writes[i].at_ns >= kPauseNs,
                     qPrintable(QString("no pause after '%1'").arg(command)));
        }
    }
    // The operation never opens or closes the handle it was given.
    QCOMPARE(board.link->opened(), 1);
    // The one opening counted above is the Board's own, made when it connects the link.
    QCOMPARE(board.link->closed(), 0);
}

void TestPixgatev2::serialFailureStopsTheSeries_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failing");  // prefix of the command whose write fails
    QTest::addColumn<bool>("failRead");    // the awaited read fails instead
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<double>("result");

    // Two directions and pins 0 to 2 have gone out before pin 3 fails, hence five commands; the
    // failed one is not recorded. The space at the end closes the pin number, as a prefix would
    // otherwise fit longer numbers too.
    QTest::newRow("Initialise at pixel 4")
        << "Initialise" << "pixgateio set value pin 3 " << false << QStringList(kIdleSeries.mid(0, 5)) << 0.0;
    QTest::newRow("Initialise at the BNC switch")
        << "Initialise" << "pixgateio set value pin 13" << false << QStringList(kIdleSeries.mid(0, 14)) << 0.0;
    QTest::newRow("Initialise at the first direction")
        << "Initialise" << "pixgateio set direction ppins 0" << false << QStringList{} << 0.0;
    // The text "x" is skipped, so the second command is the one for pixel 3. Pixel 1 was switched
    // on before the failure and stays on: no command takes it back.
    QTest::newRow("PixelMultiple at the second element")
        << "PixelMultiple 1 x 3 on" << "pixgateio set value pin 2" << false
        << QStringList{"pixgateio set value pin 0 True"} << 0.0;
    QTest::newRow("Pixel") << "Pixel 1 on" << "pixgateio" << false << QStringList{} << 0.0;
    QTest::newRow("ExternalBNC") << "ExternalBNC on" << "pixgateio" << false << QStringList{} << 0.0;
    QTest::newRow("SwitchSMU") << "SwitchSMU 0" << "pixgateio" << false << QStringList{} << 0.0;
    QTest::newRow("LuxSensor") << "LuxSensor on" << "pixgateio" << false << QStringList{} << 0.0;
    QTest::newRow("getRiserType write") << "getRiserType" << "pixgateio" << false << QStringList{} << 0.0;
    // When the read fails, the command itself has already been sent and is recorded, unlike in the
    // row above, where the write fails. `failing` is not used in such rows.
    QTest::newRow("getRiserType read") << "getRiserType" << "" << true << QStringList{"pixgateio get rbid"} << 0.0;
    QTest::newRow("getRiserConnected before the read")
        << "getRiserConnected" << "pixgateio set direction ppins 1 1" << false
        << QStringList(kRiserPinSeries.mid(0, 1)) << 0.0;
    // Ports stay in direction 1: the two resetting commands are not sent.
    QTest::newRow("getRiserConnected during the read")
        << "getRiserConnected" << "" << true << QStringList(kRiserPinSeries.mid(0, 3)) << 0.0;
}

void TestPixgatev2::serialFailureStopsTheSeries()
{
    QFETCH(QString, operation);
    QFETCH(QString, failing);
    QFETCH(bool, failRead);
    QFETCH(QStringList, sent);
    QFETCH(double, result);

    Board board;
    const auto failure = std::make_exception_ptr(vantrel::SerialError("Write timeout"));
    if (failRead) {
        // Without a responder the awaited read gets no reply, and the silent failure is raised in
        // its place. Settings do not wait for a reply, so those ahead of the read still go
        // through.
        board.link->setResponder({});
        board.link->setSilentFailure(failure);
    } else {
        board.link->failWrites(failure, failing);
    }
    QCOMPARE(run(operation, board.device), result);
    QCOMPARE(board.link->commands(), sent);
}

void TestPixgatev2::otherFailuresPassOn_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("Initialise") << "Initialise";
    QTest::newRow("Pixel") << "Pixel 1 on";
    QTest::newRow("PixelMultiple") << "PixelMultiple 1 x 3 on";
    QTest::newRow("getRiserType") << "getRiserType";
    QTest::newRow("getRiserConnected") << "getRiserConnected";
}

void TestPixgatev2::otherFailuresPassOn()
{
    QFETCH(QString, operation);
    Board board;
    board.link->failWrites(std::make_exception_ptr(vantrel::ConnectionError("Connection reset")));
    // An operation that turned this error into a result of 0 would fail here, as the check demands
    // the exception itself.
    QVERIFY_EXCEPTION_THROWN(run(operation, board.device), vantrel::ConnectionError);

    // A fresh board, because the first link is still set to fail with the other error.
    Board other;
    other.link->failWrites(std::make_exception_ptr(vantrel::SocketError("Timed out")));
    QVERIFY_EXCEPTION_THROWN(run(operation, other.device), vantrel::SocketError);
}

void TestPixgatev2::riserType_data()
{
    // Lists and bare numbers are both accepted. Replies without a usable number give 0, the same
    // as the reply "[0]", so the ID alone does not tell these cases apart.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("id");

    QTest::newRow("list") << "[65]\n" << 65;
    QTest::newRow("zero") << "[0]\n" << 0;
    QTest::newRow("riser 70") << "[70]" << 70;
    QTest::newRow("real element truncated") << "[65.9]\n" << 65;
    QTest::newRow("empty list") << "[]\n" << 0;
    QTest::newRow("bare number") << "66\n" << 66;
    QTest::newRow("text") << "abc\n" << 0;
    QTest::newRow("number text") << "E5" << 0;
    QTest::newRow("empty reply") << "" << 0;
}

void TestPixgatev2::riserType()
{
    QFETCH(QString, reply);
    QFETCH(int, id);
    Board board;
    board.rbid = reply;
    QCOMPARE(Pixgatev2::getRiserType(board.device), id);
}

void TestPixgatev2::riserConnected_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<double>("value");

    QTest::newRow("connected") << "1\n" << 1.0;
    QTest::newRow("none") << "0\n" << 0.0;
    QTest::newRow("one-element list") << "[1]\n" << 1.0;
    // A list with one element counts as that element; with two there is no single value, and the
    // result is 0 although both are 1.
    QTest::newRow("two-element list") << "[1;1]\n" << 0.0;
    QTest::newRow("text") << "high\n" << 0.0;
    QTest::newRow("empty list") << "[]\n" << 0.0;
}

void TestPixgatev2::riserConnected()
{
    QFETCH(QString, reply);
    QFETCH(double, value);
    Board board;
    board.pin15 = reply;
    QCOMPARE(Pixgatev2::getRiserConnected(board.device), value);
    // The ports go back to direction 0 whatever the reply says, even for a text that is no number.
    // A read that fails altogether ends the series earlier.
    QCOMPARE(board.link->commands(), kRiserPinSeries);
}

void TestPixgatev2::pixelsOnRiser_data()
{
    QTest::addColumn<int>("riser");
    QTest::addColumn<int>("pixels");
    QTest::newRow("no riser") << 0 << 0;
    QTest::newRow("65") << 65 << 6;
    QTest::newRow("67") << 67 << 6;
    QTest::newRow("69") << 69 << 4;
    QTest::newRow("70") << 70 << 12;
    QTest::newRow("71") << 71 << 12;
    // IDs without an entry of their own count as 8 pixels, while 0, meaning no riser, gives none.
    QTest::newRow("an unlisted riser") << 66 << 8;
    QTest::newRow("the largest ID") << 255 << 8;
}

void TestPixgatev2::pixelsOnRiser()
{
    QFETCH(int, riser);
    QFETCH(int, pixels);
    QCOMPARE(Pixgatev2::pixelsOnRiser(riser), pixels);
    // No riser may claim more pixels than the board can switch; a new entry above kPixelCount
    // would fail here.
    QVERIFY(Pixgatev2::pixelsOnRiser(riser) <= Pixgatev2::kPixelCount);
}

// Runs without an application object, so tests added here cannot count on an event loop.
QTEST_APPLESS_MAIN(TestPixgatev2)
#include "tst_pixgatev2.moc"
