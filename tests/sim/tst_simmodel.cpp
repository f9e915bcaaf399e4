// The simulated instrument without transports: number text, command grammar
// and stream splitting, the device models, ranges and the error flag, board
// routing, and the shape of the curves a sweep gives.

#include "CommandGrammar.h"
#include "CommandSplitter.h"
#include "DeviceSet.h"
#include "DiodeModel.h"
#include "Instrument.h"
#include "NumberText.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>

using namespace smusim;

namespace {

// "[v,i]\n" or "[i]\n" in the number grammar the application accepts.
const QRegularExpression kNumber(QStringLiteral("^(\\-|\\+)?[0-9]+(\\.[0-9]+)?(e-?[0-9]+(\\.[0-9]+)?)?$"));

// Takes only a complete two-value reply, both fields checked against kNumber before they are
// converted. "[]\n" splits into one empty part and "[i]\n" into one number, so both return false,
// and `*v` and `*i` are written only on success.
bool readPair(const QByteArray& reply, double* v, double* i)
{
    if (!reply.startsWith('[') || !reply.endsWith("]\n"))
        return false;
    // Drops the bracket in front and the two bytes "]\n" behind, hence size minus 3: "[0.5,0]\n"
    // has 8 bytes and leaves the 5 of "0.5,0". The checks above guarantee at least 3 bytes, so the
    // length cannot go negative.
    const QList<QByteArray> parts = reply.mid(1, reply.size() - 3).split(',');
    if (parts.size() != 2)
        return false;
    for (const QByteArray& p : parts)
        if (!kNumber.match(QString::fromLatin1(p)).hasMatch())
            return false;
    *v = parts.at(0).toDouble();
    *i = parts.at(1).toDouble();
    return true;
}

// Gives NaN when the reply is not a voltage and current pair, as with the empty list of an
// overflow. A NaN fails each tolerance comparison, so a test that expects a number cannot pass on
// an overflow by accident; tests that allow one ask std::isnan first.
double oneshotCurrent(Instrument& smu, int channel, double v)
{
    // Seventeen significant digits carry a double through text and back unchanged, so the
    // instrument gets exactly the voltage the test computed.
    const QByteArray reply = smu.execute("smu" + QByteArray::number(channel) + " oneshot " + QByteArray::number(v, 'g', 17)).reply;
    double mv = 0;
    double i = 0;
    if (!readPair(reply, &mv, &i))
        return std::nan("");
    return i;
}

// Without noise a reading can be held against the device model to a tight tolerance. Tests that
// need noise start from a plain SimOptions instead.
SimOptions quietOptions()
{
    SimOptions o;
    o.noise = false;
    return o;
}

} // namespace

// QTest runs the private slots as tests and feeds each row of a slot named `x_data` to the slot
// `x`, so the two names have to change together. Tests that drive an instrument build their own,
// with no state carried between rows. The DeviceSet is declared before the Instrument that is
// given its address, so it is destroyed after it.
class TestSimModel : public QObject
{
    Q_OBJECT

private slots:
    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("reading") << 1.000012 << QByteArray("1.000012");
        QTest::newRow("negative milliamp") << -0.0009871 << QByteArray("-0.0009871");
        QTest::newRow("small") << 1.2e-05 << QByteArray("1.2e-05");
        // kNumber allows a minus after the "e" but no plus, so a positive exponent has to be
        // written bare.
        QTest::newRow("large: no e+") << 1.5e20 << QByteArray("1.5e20");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("negative zero") << -0.0 << QByteArray("0");
        // The reply grammar has no word for infinity, so the formatter must fall back to a plain
        // number.
        QTest::newRow("infinity never printed") << qInf() << QByteArray("0");
        QTest::newRow("integral") << 2.0 << QByteArray("2");
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(NumberText::formatReal(value), text);
        // Also holds the expected text to the pattern, so a new row cannot ask for something the
        // reply grammar would refuse.
        QVERIFY(kNumber.match(QString::fromLatin1(text)).hasMatch());
    }

    // Arguments are read more liberally than replies are written: "1e+16" is accepted here
    // although formatReal must not print a plus. Words, hexadecimal and values too large for a
    // double are refused rather than turned into zero or infinity.
    void decimalArguments_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("shortest form") << QByteArray("0.30000000000000004") << true << 0.30000000000000004;
        QTest::newRow("scientific") << QByteArray("1e-05") << true << 1e-05;
        QTest::newRow("e+") << QByteArray("1e+16") << true << 1e16;
        QTest::newRow("negative") << QByteArray("-0.5") << true << -0.5;
        QTest::newRow("integral") << QByteArray("2.0") << true << 2.0;
        QTest::newRow("inf") << QByteArray("inf") << false << 0.0;
        QTest::newRow("nan") << QByteArray("nan") << false << 0.0;
        QTest::newRow("hex") << QByteArray("0x10") << false << 0.0;
        QTest::newRow("word") << QByteArray("True") << false << 0.0;
        QTest::newRow("overflow") << QByteArray("1e999") << false << 0.0;
    }
    void decimalArguments()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        double v = 0;
        QCOMPARE(NumberText::parseDecimal(text, &v), ok);
        // The value is compared for accepted text only; the 0.0 in the refused rows is a filler.
        if (ok)
            QCOMPARE(v, value);
    }

    // `kind` is what the whole text means now, `could_grow` whether more bytes could still turn an
    // unknown text into a command. A text that already matches counts as finished, even where
    // another digit could follow, as in "smu1 set range 1".
    void grammar_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The kind travels as an int, a type QTest can store and print without any registration.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("could_grow");
        using K = CommandGrammar::Kind;
        QTest::newRow("range") << QByteArray("smu1 set range 1") << int(K::SetRange) << false;
        QTest::newRow("osr") << QByteArray("smu2 set osr 9") << int(K::SetOsr) << false;
        QTest::newRow("voltage") << QByteArray("smu1 set voltage 0.30000000000000004") << int(K::SetVoltage) << false;
        QTest::newRow("enabled 1") << QByteArray("smu1 set enabled 1") << int(K::SetEnabled) << false;
        QTest::newRow("enabled False") << QByteArray("smu2 set enabled False") << int(K::SetEnabled) << false;
        QTest::newRow("enabled lower case") << QByteArray("smu2 set enabled false") << int(K::Unknown) << false;
        QTest::newRow("oneshot") << QByteArray("smu1 oneshot 1e-05") << int(K::Oneshot) << false;
        QTest::newRow("measurei") << QByteArray("smu2 measurei") << int(K::MeasureI) << false;
        QTest::newRow("get error") << QByteArray("smu1 get error") << int(K::GetError) << false;
        QTest::newRow("direction") << QByteArray("pixgateio set direction ppins 1 0") << int(K::SetDirection) << false;
        QTest::newRow("pin") << QByteArray("pixgateio set value pin 14 False") << int(K::SetPin) << false;
        QTest::newRow("read pin") << QByteArray("pixgateio get value pin 15") << int(K::GetPin) << false;
        QTest::newRow("rbid") << QByteArray("pixgateio get rbid") << int(K::GetRiserId) << false;
        QTest::newRow("product") << QByteArray("product id") << int(K::ProductId) << false;
        QTest::newRow("serial") << QByteArray("serial") << int(K::Serial) << false;
        QTest::newRow("trailing newline") << QByteArray("serial\n") << int(K::Serial) << false;
        QTest::newRow("smu3") << QByteArray("smu3 measurei") << int(K::Unknown) << false;
        QTest::newRow("missing argument") << QByteArray("smu1 set range") << int(K::Unknown) << true;
        QTest::newRow("trailing space") << QByteArray("smu1 set ") << int(K::Unknown) << true;
        // "va" is the beginning of "value", so the text may still become a command. In "smu1
        // oneshot x" further down no number starts with x, so nothing that follows can rescue it.
        QTest::newRow("half word") << QByteArray("pixgateio get va") << int(K::Unknown) << true;
        QTest::newRow("half channel") << QByteArray("sm") << int(K::Unknown) << true;
        QTest::newRow("word instead of number") << QByteArray("smu1 oneshot x") << int(K::Unknown) << false;
        QTest::newRow("extra word") << QByteArray("smu1 measurei now") << int(K::Unknown) << false;
        QTest::newRow("stranger") << QByteArray("hello") << int(K::Unknown) << false;
    }
    void grammar()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        QFETCH(bool, could_grow);
        QCOMPARE(int(CommandGrammar::match(text).kind), kind);
        QCOMPARE(CommandGrammar::couldGrow(text), could_grow);
    }

    // Each chunk stands for one write arriving from the stream, and `held` is what must remain
    // after the last one. Commands need no separator between them, so the splitter has to find the
    // borders from the grammar alone.
    void splitter_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("one command")
            << QList<QByteArray>{"smu1 set range 1"} << QList<QByteArray>{"smu1 set range 1"} << QByteArray();
        // The borders lie inside runs of characters: the number 0.5 ends where the "p" of
        // pixgateio begins, and the direction 1 where "product" begins.
        QTest::newRow("back to back")
            << QList<QByteArray>{"smu2 set voltage 0.5pixgateio set direction ppins 0 1product idserial"}
            << QList<QByteArray>{"smu2 set voltage 0.5", "pixgateio set direction ppins 0 1", "product id", "serial"}
            << QByteArray();
        QTest::newRow("split in two writes")
            << QList<QByteArray>{"smu1 set vol", "tage 0.5"} << QList<QByteArray>{"smu1 set voltage 0.5"} << QByteArray();
        QTest::newRow("unfinished held")
            << QList<QByteArray>{"smu1 get error", "smu1 set"} << QList<QByteArray>{"smu1 get error"} << QByteArray("smu1 set");
        QTest::newRow("stranger passes at once")
            << QList<QByteArray>{"hello"} << QList<QByteArray>{"hello"} << QByteArray();
        // Unknown bytes are cut off where a known command begins and passed on as an entry of
        // their own, so garbage in front does not cost the command behind it.
        QTest::newRow("stranger before a command")
            << QList<QByteArray>{"qorvsmu1 measurei"} << QList<QByteArray>{"qorv", "smu1 measurei"} << QByteArray();
    }
    // One splitter sees all chunks in order, because an unfinished command has to survive from one
    // feed() to the next. The pending bytes are taken last, when no more input can complete them.
    void splitter()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QByteArray, held);
        CommandSplitter s;
        QList<QByteArray> got;
        for (const QByteArray& c : chunks)
            got += s.feed(c);
        QCOMPARE(got, commands);
        QCOMPARE(s.takePending(), held);
    }

    void diodeCell()
    {
        DiodeParameters p;
        p.photo_current = 1e-3;
        p.ideality = 1.5;
        p.series_resistance = 20;
        p.shunt_resistance = 1e5;
        const double nvt = p.ideality * DiodeModel::thermalVoltage(p.temperature);
        // Chosen so that the diode current alone cancels the photo current at exactly 1 V. The
        // shunt then draws another 1 V / 100 kohm = 10 uA, one percent of the 1 mA, which moves
        // the real open-circuit voltage slightly below 1 V; the bounds of 0.98 and 1.0 further
        // down rest on that.
        p.saturation_current = p.photo_current / std::expm1(1.0 / nvt);
        const DiodeModel cell = DiodeModel::diode(p);

        // The current solves the implicit equation at every voltage.
        for (double v : {-2.0, 0.0, 0.5, 0.9, 1.0, 1.2, 3.0, 10.0}) {
            // The current stands on both sides of the equation, since the junction sees `v` less
            // the drop over the series resistance. The test puts the solver's answer into the
            // right-hand side and asks for the same current back. Even at 10 V the 20 ohm keep it
            // below 0.5 A, so the tolerance is 1 nA at each of these voltages.
            const double i = cell.current(v, true);
            const double vd = v - i * p.series_resistance;
            const double expected = p.saturation_current * std::expm1(vd / nvt) + vd / p.shunt_resistance - p.photo_current;
            QVERIFY2(std::fabs(i - expected) <= 1e-9 * std::max(1.0, std::fabs(i)), qPrintable(QString::number(v)));
            QVERIFY(std::isfinite(i));
        }
        // Current delivered by the lit cell is negative. At 0 V the 1 mA drops 20 mV over the
        // series resistance, which leaves the junction slightly forward biased, so the result is
        // near the photo current but not equal to it.
        QVERIFY(std::fabs(cell.shortCircuitCurrent() + 1e-3) < 2e-5);
        const double voc = cell.openCircuitVoltage();
        QVERIFY(voc > 0.98 && voc < 1.0);
        QVERIFY(std::fabs(cell.current(voc, true)) < 1e-12);
        // In the dark nothing drives the cell, so the voltage and the current below are exactly
        // zero. QCOMPARE's tolerance for doubles is relative, which against 0.0 leaves no room at
        // all.
        QCOMPARE(cell.openCircuitVoltage(false), 0.0);
        QVERIFY(cell.current(0.0, false) == 0.0);
    }

    // Two sets built from the same options must agree pixel by pixel, and a second seed must
    // change each of the twelve. Pixel numbers start at 1.
    void pixelsVaryWithTheSeed()
    {
        SimOptions a;
        SimOptions b;
        b.seed = 2;
        const DeviceSet one(a);
        const DeviceSet same(a);
        const DeviceSet other(b);
        for (int n = 1; n <= 12; ++n) {
            const DiodeModel& m = one.pixel(n);
            QCOMPARE(m.kind(), DiodeModel::Kind::Diode);
            QCOMPARE(m.parameters().photo_current, same.pixel(n).parameters().photo_current);
            QVERIFY(m.parameters().photo_current != other.pixel(n).parameters().photo_current);
            QVERIFY(m.shortCircuitCurrent() < -0.9e-3 && m.shortCircuitCurrent() > -1.1e-3);
            QVERIFY(m.openCircuitVoltage() > 0.975 && m.openCircuitVoltage() < 1.0);  // inside the default sweep
        }
        QVERIFY(one.pixel(1).parameters().photo_current != one.pixel(2).parameters().photo_current);
        // A number past the twelve cells answers with an open device, so asking for it is not an
        // error.
        QCOMPARE(one.pixel(13).kind(), DiodeModel::Kind::Open);
    }

    void badPixels()
    {
        SimOptions o;
        QVERIFY(o.bad_pixels.isEmpty());
        o.bad_pixels.insert(3, PixelFault::Short);
        o.bad_pixels.insert(5, PixelFault::Open);
        const DeviceSet set(o);
        QCOMPARE(set.pixel(3).kind(), DiodeModel::Kind::Short);
        QCOMPARE(set.pixel(5).kind(), DiodeModel::Kind::Open);
        // The others keep their parameters: bad pixels do not reshuffle the seed.
        QCOMPARE(set.pixel(4).parameters().photo_current, DeviceSet(SimOptions()).pixel(4).parameters().photo_current);
        QCOMPARE(set.pixel(3).current(1.0, true), 1.0 / DiodeModel::kShortResistance);
        // An open pixel may leak a little, so the check is a bound of 1e-11 A and not equality
        // with zero.
        QVERIFY(std::fabs(set.pixel(5).current(1.0, true)) < 1e-11);
    }

    // Shorted pixel 1 without a board: the current is V / 2 ohm exactly.
    void overflowAndErrorFlagAcrossRanges_data()
    {
        // Range 1 is the widest and range 5 the narrowest, each step a factor of ten in full
        // scale.
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("full_scale");
        QTest::newRow("200 mA") << 1 << 0.2;
        QTest::newRow("20 mA") << 2 << 0.02;
        QTest::newRow("2 mA") << 3 << 0.002;
        QTest::newRow("200 uA") << 4 << 200e-6;
        QTest::newRow("20 uA") << 5 << 20e-6;
    }
    // Drives a known current through the short by choosing the voltage: on range 1, 1.05 * 0.2 A *
    // 2 ohm = 0.42 V reads 0.21 A, while 1.15 times gives 0.46 V and 0.23 A, above the limit of
    // 0.22 A. The flag is then followed through set, read twice and cleared, so the order of the
    // commands matters.
    void overflowAndErrorFlagAcrossRanges()
    {
        QFETCH(int, range);
        QFETCH(double, full_scale);
        SimOptions o = quietOptions();
        o.board = false;
        o.bad_pixels.insert(1, PixelFault::Short);
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        // The reply ends in a zero byte instead of a newline. The length is given because the
        // constructor would otherwise stop at that byte and drop it; "false\0" below needs its 6
        // for the same reason.
        const QByteArray error_set("true\0", 5);
        smu.execute("smu1 set range " + QByteArray::number(range));
        smu.execute("smu1 set enabled 1");
        QCOMPARE(smu.channel(1).range, range);

        const double r = DiodeModel::kShortResistance;
        // Up to 110 % of full scale is still a reading.
        const double i_ok = oneshotCurrent(smu, 1, 1.05 * full_scale * r);
        QVERIFY(std::fabs(i_ok - 1.05 * full_scale) < 1e-6 * full_scale);
        QVERIFY(smu.execute("smu1 get error").reply != error_set);

        // Beyond it: the empty list, and the flag set.
        QCOMPARE(smu.execute("smu1 oneshot " + QByteArray::number(1.15 * full_scale * r, 'g', 17)).reply, QByteArray("[]\n"));
        QCOMPARE(smu.execute("smu1 get error").reply, error_set);
        QCOMPARE(smu.execute("smu1 get error").reply, error_set); // reading leaves it
        // measurei reads at the voltage the refused oneshot left behind, so it overflows too.
        QCOMPARE(smu.execute("smu1 measurei").reply, QByteArray("[]\n"));
        // Negative currents overflow the same way.
        QCOMPARE(smu.execute("smu1 oneshot " + QByteArray::number(-1.15 * full_scale * r, 'g', 17)).reply, QByteArray("[]\n"));

        // A good reading clears it again.
        QVERIFY(!std::isnan(oneshotCurrent(smu, 1, 0.5 * full_scale * r)));
        QCOMPARE(smu.execute("smu1 get error").reply, QByteArray("false\0", 6));
        // The other channel keeps its own flag.
        QCOMPARE(smu.execute("smu2 get error").reply, QByteArray("false\0", 6));
    }

    // measurei replies with the current alone, "[i]\n", so readPair cannot be used. About 80 uA
    // fits range 4 (200 uA) but exceeds the 22 uA limit of range 5. Switching the output off gives
    // a valid zero reading, and that also clears the flag the overflow set.
    void measureiOnTheReferenceChannel()
    {
        SimOptions o = quietOptions();
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        QCOMPARE(smu.execute("smu2 measurei").reply, QByteArray("[0]\n")); // output off
        smu.execute("smu2 set enabled True");
        smu.execute("smu2 set voltage 0");
        smu.execute("smu2 set range 4");
        const QByteArray reply = smu.execute("smu2 measurei").reply;
        QVERIFY2(reply.startsWith("[-7") || reply.startsWith("[-8"), reply.constData()); // about -80 uA
        QVERIFY(reply.endsWith("]\n"));
        smu.execute("smu2 set range 5");
        QCOMPARE(smu.execute("smu2 measurei").reply, QByteArray("[]\n"));
        smu.execute("smu2 set enabled 0");
        QCOMPARE(smu.execute("smu2 measurei").reply, QByteArray("[0]\n"));
        QCOMPARE(smu.execute("smu2 get error").reply, QByteArray("false\0", 6));
    }

    // With the channels swapped smu2 sees pixel 1 and smu1 the reference. Range 3 holds both, the
    // cell's 1 mA and the reference's 80 uA.
    void swappedChannels()
    {
        SimOptions o = quietOptions();
        o.board = false;
        o.swap_channels = true;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("smu1 set enabled 1");
        smu.execute("smu2 set enabled 1");
        smu.execute("smu1 set range 3");
        smu.execute("smu2 set range 3");
        QVERIFY(std::fabs(oneshotCurrent(smu, 2, 0.0) - devices.pixel(1).shortCircuitCurrent()) < 1e-9);
        QVERIFY(std::fabs(oneshotCurrent(smu, 1, 0.0) - devices.reference().shortCircuitCurrent()) < 1e-9);
    }

    // With the output off a oneshot still echoes the voltage asked for, but its current is a plain
    // 0. The test goes off, on and off again, so that the zero is shown to come from the switch
    // and not from the state before first use.
    void outputOffGivesZeroCurrent()
    {
        SimOptions o = quietOptions();
        o.board = false;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("smu1 set range 3");
        QCOMPARE(smu.execute("smu1 oneshot 0.5").reply, QByteArray("[0.5,0]\n"));
        smu.execute("smu1 set enabled 1");
        QVERIFY(oneshotCurrent(smu, 1, 0.5) < -0.5e-3);
        smu.execute("smu1 set enabled False");
        QCOMPARE(smu.execute("smu1 oneshot 0.5").reply, QByteArray("[0.5,0]\n"));
    }

    // The board routes the sweeping channel: unrouted pixels are open circuit,
    // several pixels add up, a port in read mode drives nothing.
    void boardRouting_data()
    {
        // Pins count from 0 and pixels from 1, so pin n routes pixel n + 1. `connected` lists the
        // pixels expected after all commands of the row have run.
        QTest::addColumn<int>("riser");
        QTest::addColumn<bool>("holder");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QList<int>>("connected");
        const QByteArray on0("pixgateio set value pin 0 True");
        const QByteArray on1("pixgateio set value pin 1 1");
        QTest::newRow("nothing routed") << 70 << true << QList<QByteArray>{} << QList<int>{};
        QTest::newRow("pixel 1") << 70 << true << QList<QByteArray>{on0} << QList<int>{1};
        QTest::newRow("pixels 1 and 2") << 70 << true << QList<QByteArray>{on0, on1} << QList<int>{1, 2};
        QTest::newRow("switched off again")
            << 70 << true << QList<QByteArray>{on0, "pixgateio set value pin 0 False"} << QList<int>{};
        QTest::newRow("pixel 12") << 70 << true << QList<QByteArray>{"pixgateio set value pin 11 True"} << QList<int>{12};
        QTest::newRow("port reading drives nothing")
            << 70 << true << QList<QByteArray>{on0, "pixgateio set direction ppins 0 1"} << QList<int>{};
        // The value driven before the port was set to read is remembered: going back to output
        // connects pixel 1 without setting the pin again.
        QTest::newRow("port back to output")
            << 70 << true << QList<QByteArray>{on0, "pixgateio set direction ppins 0 1", "pixgateio set direction ppins 0 0"}
            << QList<int>{1};
        QTest::newRow("other port reading")
            << 70 << true << QList<QByteArray>{on0, "pixgateio set direction ppins 1 1"} << QList<int>{1};
        // Pin 3 is pixel 4, the last one on this riser; pin 4 would be pixel 5, which it does not
        // have, so setting it is accepted but connects nothing.
        QTest::newRow("riser 69 has four pixels")
            << 69 << true << QList<QByteArray>{"pixgateio set value pin 3 True", "pixgateio set value pin 4 True"} << QList<int>{4};
        QTest::newRow("riser 65 has six") << 65 << true << QList<QByteArray>{"pixgateio set value pin 6 True"} << QList<int>{};
        QTest::newRow("unlisted riser has eight")
            << 66 << true << QList<QByteArray>{"pixgateio set value pin 7 True", "pixgateio set value pin 8 True"} << QList<int>{8};
        QTest::newRow("no holder") << 70 << false << QList<QByteArray>{on0} << QList<int>{};
        QTest::newRow("BNC and sensor pins route no pixel")
            << 70 << true << QList<QByteArray>{"pixgateio set value pin 12 True", "pixgateio set value pin 14 False"} << QList<int>{};
    }
    void boardRouting()
    {
        QFETCH(int, riser);
        QFETCH(bool, holder);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QList<int>, connected);
        SimOptions o = quietOptions();
        o.riser = riser;
        o.holder = holder;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("smu1 set enabled 1");
        // Two pixels together give about 2 mA, close to the 2.2 mA at which range 3 overflows, so
        // the 20 mA range is used.
        smu.execute("smu1 set range 2");
        // Requires each command to be recognised; otherwise a misspelt one would leave the board
        // untouched and the rows that expect no pixel would pass for the wrong reason.
        for (const QByteArray& c : commands)
            QVERIFY2(smu.execute(c).known, c.constData());
        QCOMPARE(smu.connectedPixels(), connected);

        // Routed pixels are in parallel and at 0 V each gives its short-circuit current, so the
        // channel must read their sum.
        double expected = 0.0;
        for (int p : connected)
            expected += devices.pixel(p).shortCircuitCurrent();
        const double i = oneshotCurrent(smu, 1, 0.0);
        QVERIFY2(std::fabs(i - expected) < 1e-8, qPrintable(QStringLiteral("%1 vs %2").arg(i).arg(expected)));
        if (connected.isEmpty())
            QVERIFY(std::fabs(i) < 1e-11); // open circuit
    }

    // The riser's identity needs only the board, while pin 15 reads 1 only with both board and
    // holder. Without a board the identity is 0.
    void riserPinAndIdentity_data()
    {
        QTest::addColumn<bool>("board");
        QTest::addColumn<bool>("holder");
        QTest::addColumn<int>("riser");
        QTest::addColumn<QByteArray>("pin15_reading");
        QTest::addColumn<QByteArray>("rbid");
        QTest::newRow("riser plugged in") << true << true << 70 << QByteArray("1\n") << QByteArray("[70]\n");
        QTest::newRow("other riser") << true << true << 65 << QByteArray("1\n") << QByteArray("[65]\n");
        QTest::newRow("no holder") << true << false << 70 << QByteArray("0\n") << QByteArray("[70]\n");
        QTest::newRow("no board") << false << true << 70 << QByteArray("0\n") << QByteArray("[0]\n");
    }
    void riserPinAndIdentity()
    {
        QFETCH(bool, board);
        QFETCH(bool, holder);
        QFETCH(int, riser);
        QFETCH(QByteArray, pin15_reading);
        QFETCH(QByteArray, rbid);
        SimOptions o = quietOptions();
        o.board = board;
        o.holder = holder;
        o.riser = riser;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        QCOMPARE(smu.execute("pixgateio get rbid").reply, rbid);
        // In direction 0 the pin reads back what was driven.
        QCOMPARE(smu.execute("pixgateio get value pin 15").reply, QByteArray("0\n"));
        // Both ports are turned to read, so that pin 15 shows the state of the hardware and not
        // the driven value; afterwards both are turned back and the driven 0 returns.
        smu.execute("pixgateio set direction ppins 0 1");
        smu.execute("pixgateio set direction ppins 1 1");
        QCOMPARE(smu.execute("pixgateio get value pin 15").reply, pin15_reading);
        smu.execute("pixgateio set direction ppins 0 0");
        smu.execute("pixgateio set direction ppins 1 0");
        QCOMPARE(smu.execute("pixgateio get value pin 15").reply, QByteArray("0\n"));
        smu.execute("pixgateio set value pin 13 1");
        QCOMPARE(smu.execute("pixgateio get value pin 13").reply, board ? QByteArray("1\n") : QByteArray("0\n"));
    }

    // Pin commands are still recognised without a board but have no effect: pixel 1 stays
    // connected although its pin is set to False.
    void withoutBoardTheChannelSeesPixelOne()
    {
        SimOptions o = quietOptions();
        o.board = false;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        QVERIFY(smu.execute("pixgateio set value pin 0 False").known);
        QCOMPARE(smu.connectedPixels(), QList<int>{1});
    }

    void outOfRangeArgumentsAreNotCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("range 0") << QByteArray("smu1 set range 0");
        QTest::newRow("range 6") << QByteArray("smu1 set range 6");
        QTest::newRow("osr 0") << QByteArray("smu1 set osr 0");
        QTest::newRow("osr 10") << QByteArray("smu2 set osr 10");
        QTest::newRow("pin 16") << QByteArray("pixgateio set value pin 16 True");
        QTest::newRow("port 2") << QByteArray("pixgateio set direction ppins 2 0");
        QTest::newRow("direction 2") << QByteArray("pixgateio set direction ppins 0 2");
        QTest::newRow("21 V") << QByteArray("smu1 set voltage 21");
        QTest::newRow("oneshot -21 V") << QByteArray("smu1 oneshot -21");
        // A range has to be an integer text; "1.0" is refused here although a voltage may be
        // written as "2.0".
        QTest::newRow("range as decimal") << QByteArray("smu1 set range 1.0");
    }
    void outOfRangeArgumentsAreNotCommands()
    {
        QFETCH(QByteArray, command);
        SimOptions o = quietOptions();
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        // A copy taken before the command, so that a refused argument which still altered the
        // channel would show up below.
        const ChannelState before = smu.channel(1);
        const Instrument::Outcome out = smu.execute(command);
        QVERIFY(!out.known);
        QVERIFY(out.reply.isEmpty());
        QCOMPARE(smu.channel(1).range, before.range);
        QCOMPARE(smu.channel(1).voltage, before.voltage);
    }

    // In the dark at 0 V the cell gives no current, so the scatter of the readings is the noise
    // alone. Averaging N samples lowers it by the square root of N: 512 times as many give 1 /
    // 22.6, and the bounds of 1/15 and 1/35 leave room for the chance in 400 readings.
    void noiseFallsWithOversampling()
    {
        SimOptions o; // noise on
        o.board = false;
        o.dark = true;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("smu1 set enabled 1");
        smu.execute("smu1 set range 1");
        auto spread = [&](int osr) {
            smu.execute("smu1 set osr " + QByteArray::number(osr));
            double sum = 0;
            double sum2 = 0;
            const int n = 400;
            for (int k = 0; k < n; ++k) {
                const double i = oneshotCurrent(smu, 1, 0.0);
                sum += i;
                sum2 += i * i;
            }
            // Standard deviation as the root of the mean square less the squared mean, which also
            // takes out any constant offset.
            return std::sqrt(sum2 / n - (sum / n) * (sum / n));
        };
        const double low = spread(1);
        const double high = spread(9); // 512 times the samples: about 1/22.6 of the noise
        QVERIFY2(low > 1e-6 && low < 4e-6, qPrintable(QString::number(low)));
        QVERIFY2(high < low / 15 && high > low / 35, qPrintable(QStringLiteral("%1 %2").arg(low).arg(high)));
    }

    void readingTakesTimeAtASampleRate()
    {
        SimOptions o;
        // 1024 samples at 102400 per second take 0.01 s. Only readings are charged this time; a
        // setting costs none, and without a sample rate readings cost none either.
        o.sample_rate = 1024 * 100; // osr 4: 1024 samples, 10 ms
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("smu1 set osr 4");
        QCOMPARE(smu.execute("smu1 oneshot 0").busy_seconds, 0.01);
        QCOMPARE(smu.execute("smu1 measurei").busy_seconds, 0.01);
        QCOMPARE(smu.execute("smu1 set range 2").busy_seconds, 0.0);
        SimOptions instant;
        const DeviceSet d2(instant);
        Instrument fast(instant, &d2);
        QCOMPARE(fast.execute("smu1 oneshot 0").busy_seconds, 0.0);
    }

    // A sweep over pixel 1 as the application makes it: the dark curve rises
    // monotonically; under light the current is negative at 0 V and changes
    // sign near the cell's open-circuit voltage.
    void sweepGivesAPlausibleDiodeCurve()
    {
        SimOptions o; // noise and offset on, as a user sees it
        o.board = true;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        smu.execute("pixgateio set value pin 0 True");
        smu.execute("smu1 set range 3");
        // The dark curve is checked for a rise at each 20 mV step, and below the diode's turn-on
        // those steps are small, so the noise is brought down with the highest oversampling.
        smu.execute("smu1 set osr 9");
        smu.execute("smu1 set enabled 1");

        QVector<double> dark;
        QVector<double> lit;
        QVector<double> volts;
        for (int k = 0; k <= 60; ++k) {
            // 61 points from -0.2 V to 1.0 V, so index 10 is 0 V. The last point lies above the
            // cell's open-circuit voltage, without which the lit curve would have no change of
            // sign.
            const double v = -0.2 + k * 0.02;
            volts << v;
            smu.setLight(false);
            dark << oneshotCurrent(smu, 1, v);
            smu.setLight(true);
            lit << oneshotCurrent(smu, 1, v);
        }
        for (int k = 1; k < dark.size(); ++k) {
            if (std::isnan(dark[k]))
                break; // above the range's full scale at the top
            QVERIFY2(dark[k] > dark[k - 1], qPrintable(QStringLiteral("dark at %1 V").arg(volts[k])));
        }
        QVERIFY(lit[10] < -0.9e-3 && lit[10] > -1.1e-3); // 0 V: about -1 mA
        int crossing = -1;
        // Stops at the first change of sign, leaving `crossing` at the point just above it. An
        // open-circuit voltage of 0.985 V, for example, falls between 0.98 V (k = 59) and 1.0 V (k
        // = 60). The 2 mV allowed below cover the shift from noise and offset.
        for (int k = 1; k < lit.size() && crossing < 0; ++k)
            if (lit[k - 1] < 0 && lit[k] >= 0)
                crossing = k;
        QVERIFY(crossing > 0);
        const double voc = devices.pixel(1).openCircuitVoltage();
        QVERIFY2(volts[crossing - 1] <= voc + 0.002 && volts[crossing] >= voc - 0.002,
                 qPrintable(QStringLiteral("crossing at %1 V, Voc %2 V").arg(volts[crossing]).arg(voc)));
        QVERIFY(voc > 0.975 && voc < 1.0);
    }

    // The reply is twelve hexadecimal digits, leading zeros kept, and a newline, hence 13 bytes.
    // Read back in base 16, the low 16 bits must hold the board number and the 8 bits from bit 22
    // the year.
    void serialNumberFields()
    {
        SimOptions o;
        QCOMPARE(o.serialNumber(), Q_UINT64_C(0x008045C504D2));
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        QCOMPARE(smu.execute("serial").reply, QByteArray("008045C504D2\n"));
        o.year = 67;
        o.board_number = 7;
        Instrument other(o, &devices);
        const QByteArray reply = other.execute("serial").reply;
        QCOMPARE(reply.size(), 13);
        const quint64 value = reply.trimmed().toULongLong(nullptr, 16);
        QCOMPARE(value & 0xFFFF, quint64(7));
        QCOMPARE((value >> 22) & 0xFF, quint64(67));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include below belongs to
// it: a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestSimModel)
#include "tst_simmodel.moc"
