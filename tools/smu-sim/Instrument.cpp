/*
 * Simulates the instrument by applying one parsed command at a time to the channel and board state
 * and building its reply. A reading takes the channel's voltage, adds up the currents of the
 * devices wired to it, then adds noise and checks the range. Light, ageing and cell memory all
 * depend on elapsed(), so the result of a reading depends on when it is taken. With memory
 * enabled, execute first brings the cells up to the present, because the interval since the last
 * command must be charged to the old voltages and routing.
 */
#include "Instrument.h"

#include "CommandLog.h"
#include "NumberText.h"

#include <cmath>

namespace smusim {

namespace {

// Noise of one reading at 64 samples, falling with the square root of the
// sample count: a fraction of the range's full scale, and a fixed voltage.
constexpr double kCurrentNoiseFraction = 1.0e-5;
constexpr double kVoltageNoise = 20.0e-6;   // V
constexpr double kVoltageOffset = 0.3e-3;   // V, largest offset of a channel
constexpr int kBaseSamples = 64;

constexpr int kPinCount = 16;
constexpr int kPixelPins = 12;
constexpr int kRiserPin = 15;
constexpr int kPinsPerPort = 8;

// The explicit lengths include the zero byte, so it is part of the reply: 5 bytes for true and 6
// for false.
const QByteArray kErrorSet("true\0", 5);
const QByteArray kErrorClear("false\0", 6);

} // namespace

Instrument::Instrument(const SimOptions& options, const DeviceSet* devices)
    : options_(options), devices_(devices), light_(!options.dark), noise_rng_(options.seed ^ 0x5EED5EEDull),
      origin_(options.clock_origin > 0.0 ? options.clock_origin : CommandLog::now()), ageing_(ageingTimes(options))
{
    // The offsets are drawn once and then stay fixed for the life of the instrument. With noise
    // off they remain zero, so the applied voltage equals the one that was set.
    if (options_.noise) {
        std::uniform_real_distribution<double> offset(-kVoltageOffset, kVoltageOffset);
        offsets_[0] = offset(noise_rng_);
        offsets_[1] = offset(noise_rng_);
    }
    // Every pixel starts open under the light it has, settled there.
    const QVector<double> taus = memoryTimes(options);
    memory_at_ = elapsed();
    for (int n = 1; n <= taus.size(); ++n) {
        const DiodeModel& cell = devices_->pixel(n);
        const double voc = cell.openCircuitVoltageUnder(illumination(n, memory_at_));
        memory_.append(PixelMemory(taus.at(n - 1), options_.memory_amplitude, cell.openCircuitVoltage(true), voc));
    }
}

// Restarting memory_at_ on the new clock keeps the jump between the two clocks from counting as
// time the cells lived through. The memories themselves keep their state.
void Instrument::setClock(std::function<double()> elapsed)
{
    clock_ = std::move(elapsed);
    memory_at_ = this->elapsed();
}

double Instrument::fullScale(int range)
{
    static const double scales[] = {0.2, 0.02, 0.002, 200e-6, 20e-6};
    if (range < 1 || range > 5)
        return scales[0];
    return scales[range - 1];
}

int Instrument::riserPixelCount(int riser_id)
{
    switch (riser_id) {
    case 0:
        return 0;
    case 65:
    case 67:
        return 6;
    case 69:
        return 4;
    case 70:
    case 71:
        return 12;
    default:
        return 8;
    }
}

// Any number other than 2 gives the first channel.
ChannelState Instrument::channel(int number) const
{
    return channels_[number == 2 ? 1 : 0];
}

// A pixel is reached when its port is set to drive, its pin is on and the riser carries it. Pin 9
// belongs to port 1 and switches pixel 10, which a riser with 8 pixels leaves out even when the
// pin is on.
QList<int> Instrument::connectedPixels() const
{
    if (!options_.board)
        return {1}; // wired by hand
    QList<int> pixels;
    if (!options_.holder)
        return pixels;
    const int available = riserPixelCount(options_.riser);
    for (int pin = 0; pin < kPixelPins; ++pin) {
        // A port set to read (direction 1) drives none of its relays.
        if (board_.direction[pin / kPinsPerPort] == 0 && board_.pins[pin] && pin < available)
            pixels.append(pin + 1);
    }
    return pixels;
}

QVector<double> Instrument::ageingTimes(const SimOptions& options)
{
    QVector<double> taus;
    if (!(options.ageing > 0.0))
        return taus;
    // A generator of its own, so that the pixels themselves stay as without ageing.
    std::mt19937_64 rng(options.seed ^ 0xA6E1A6E1ull);
    std::uniform_real_distribution<double> spread(-kAgeingSpread, kAgeingSpread);
    // Draws a constant for each pixel in order, including the stable one, so choosing another
    // stable pixel does not shift the others' values.
    for (int n = 1; n <= DeviceSet::kPixelCount; ++n)
        taus.append(options.ageing * (1.0 + spread(rng)));
    return taus;
}

QVector<double> Instrument::memoryTimes(const SimOptions& options)
{
    QVector<double> taus;
    if (!(options.memory > 0.0))
        return taus;
    // A generator of its own, as for ageing.
    std::mt19937_64 rng(options.seed ^ 0x3E3021E5ull);
    std::uniform_real_distribution<double> spread(-kMemorySpread, kMemorySpread);
    for (int n = 1; n <= DeviceSet::kPixelCount; ++n)
        taus.append(options.memory * (1.0 + spread(rng)));
    return taus;
}

// The pointer leads into memory_, so what it shows moves on with later commands.
const PixelMemory* Instrument::memory(int pixel) const
{
    return pixel >= 1 && pixel <= memory_.size() ? &memory_.at(pixel - 1) : nullptr;
}

double Instrument::terminalVoltage(int pixel, const QList<int>& routed, double t) const
{
    const int sweeping = options_.swap_channels ? 2 : 1;
    const ChannelState& ch = channels_[sweeping - 1];
    if (ch.enabled && routed.contains(pixel))
        return ch.voltage + offsets_[sweeping - 1];
    const double light = illumination(pixel, t);
    // Finding the open-circuit voltage takes an iterative search, so each pixel keeps its last
    // result and repeats the search only when its light has changed.
    if (open_voltage_.size() < pixel)
        open_voltage_.fill(qMakePair(-1.0, 0.0), DeviceSet::kPixelCount);
    QPair<double, double>& known = open_voltage_[pixel - 1];
    if (known.first != light)
        known = {light, devices_->pixel(pixel).openCircuitVoltageUnder(light)};
    return known.second;
}

void Instrument::advanceMemory()
{
    const double now = elapsed();
    const double seconds = now - memory_at_;
    if (!(seconds > 0.0))
        return;
    const QList<int> routed = connectedPixels();
    // The voltage is taken at the start of the interval and held for all of it, so light that
    // changes between two commands takes effect on an open pixel's memory only from the next
    // interval.
    for (int n = 1; n <= memory_.size(); ++n)
        memory_[n - 1].follow(terminalVoltage(n, routed, memory_at_), seconds);
    memory_at_ = now;
}

double Instrument::elapsed() const
{
    return clock_ ? clock_() : CommandLog::now() - origin_;
}

double Instrument::irradiance(double t) const
{
    if (!light_)
        return 0.0;
    double fraction = 1.0;
    // The last entry at or before t wins, which relies on the list being in time order. With
    // entries 0 s: 1.0 and 60 s: 0.5, t = 59 gives 1.0 and t = 60 gives 0.5; before the first
    // entry the light is full.
    for (const auto& entry : options_.irradiance) {
        if (entry.first > t)
            break;
        fraction = entry.second;
    }
    return fraction * lampFactor(t);
}

double Instrument::lampFactor(double t) const
{
    if (!(options_.lamp_drift > 0.0))
        return 1.0;
    constexpr double kTwoPi = 6.283185307179586;
    // A raised cosine that starts at full light: with a drift of 0.1 the factor is 1 at t = 0, 0.9
    // after half a period and 1 again after a whole one.
    return 1.0 - options_.lamp_drift * 0.5 * (1.0 - std::cos(kTwoPi * t / options_.lamp_period));
}

double Instrument::illumination(int pixel, double t) const
{
    double factor = irradiance(t);
    // The light decays exponentially: after one time constant about 37 % is left. A time before
    // zero counts as zero, so ageing cannot brighten a pixel.
    if (pixel >= 1 && pixel <= ageing_.size() && pixel != options_.stable_pixel)
        factor *= std::exp(-std::max(0.0, t) / ageing_.at(pixel - 1));
    return factor;
}

double Instrument::deviceCurrent(int number, double voltage) const
{
    return deviceCurrentAt(number, voltage, elapsed());
}

double Instrument::deviceCurrentAt(int number, double voltage, double t, bool settled) const
{
    const int sweeping = options_.swap_channels ? 2 : 1;
    // The reference follows the lamp and the irradiance steps but has no ageing or memory.
    if (number != sweeping)
        return devices_->reference().currentUnder(voltage, irradiance(t));
    double current = voltage / DiodeModel::kOpenResistance; // the bus's own leakage
    // Routed pixels sit in parallel on one bus, so they share the voltage and their currents add.
    for (int pixel : connectedPixels()) {
        const DiodeModel& cell = devices_->pixel(pixel);
        const double light = illumination(pixel, t);
        current += cell.currentUnder(voltage, light);
        if (const PixelMemory* memory = this->memory(pixel); memory && !settled && cell.kind() == DiodeModel::Kind::Diode)
            current += memory->extraCurrent(voltage, cell.parameters().photo_current * light);
    }
    return current;
}

std::optional<PowerPoint> Instrument::routedPowerPoint() const
{
    const QList<int> pixels = connectedPixels();
    if (pixels.isEmpty())
        return std::nullopt;
    const double t = elapsed();
    QVector<double> factors;
    for (int pixel : pixels)
        factors.append(illumination(pixel, t));
    // The factors are compared exactly, so the search runs again as soon as the light on any
    // routed pixel changes.
    if (mpp_cached_ && pixels == mpp_pixels_ && factors == mpp_illumination_)
        return mpp_cached_;
    const int sweeping = options_.swap_channels ? 2 : 1;
    mpp_pixels_ = pixels;
    mpp_illumination_ = factors;
    // Passing settled leaves the memory current out, so the power point does not depend on the
    // voltages applied before, and the cache needs no memory state in its key.
    mpp_cached_ = DiodeModel::maximumPowerPointOf(
        [this, sweeping, t](double v) { return deviceCurrentAt(sweeping, v, t, true); });
    return mpp_cached_;
}

double Instrument::gaussian()
{
    return normal_(noise_rng_);
}

QByteArray Instrument::measure(int number, bool with_voltage, double* busy_seconds)
{
    ChannelState& ch = channels_[number - 1];
    // The oversampling setting counts in powers of two: 4 gives 1024 samples, which scales the
    // noise by sqrt(64 / 1024) = 0.25.
    const int samples = 1 << (ch.osr + 6);
    const double scale = std::sqrt(double(kBaseSamples) / samples);
    const double applied = ch.voltage + offsets_[number - 1];
    // With the output off the device current is zero, though noise is still added below.
    double current = ch.enabled ? deviceCurrent(number, applied) : 0.0;
    double voltage = ch.voltage;
    if (options_.noise) {
        current += gaussian() * fullScale(ch.range) * kCurrentNoiseFraction * scale;
        voltage = applied + gaussian() * kVoltageNoise * scale;
    }
    *busy_seconds = options_.sample_rate > 0.0 ? samples / options_.sample_rate : 0.0;

    // On range 3, with 2 mA full scale, the limit is 2.2 mA. Past it the reply is an empty list
    // and the error flag stays set until a later reading of this channel fits, which is what
    // GetError reports.
    if (!std::isfinite(current) || std::fabs(current) > kOverflowFactor * fullScale(ch.range)) {
        ch.error = true;
        return QByteArrayLiteral("[]\n");
    }
    ch.error = false;
    QByteArray reply("[");
    if (with_voltage)
        reply += NumberText::formatReal(voltage) + ',';
    reply += NumberText::formatReal(current) + "]\n";
    return reply;
}

Instrument::Outcome Instrument::execute(const QByteArray& command)
{
    using K = CommandGrammar::Kind;
    const CommandGrammar::Match m = CommandGrammar::match(command);
    Outcome out;
    if (m.kind == K::Unknown)
        return out;
    // Before the command changes what the pixels see.
    if (!memory_.isEmpty())
        advanceMemory();

    // Board and identity commands carry channel 0 and get no channel pointer.
    ChannelState* ch = m.channel ? &channels_[m.channel - 1] : nullptr;
    int a = 0;
    int b = 0;
    double v = 0.0;
    bool on = false;
    switch (m.kind) {
    case K::SetRange:
        // A rejected argument returns before anything is assigned, so the old setting stays and
        // known remains false, just as for an unknown command.
        if (!NumberText::parseInteger(m.args.at(0), &a) || a < 1 || a > 5)
            return out;
        ch->range = a;
        break;
    case K::SetOsr:
        if (!NumberText::parseInteger(m.args.at(0), &a) || a < 1 || a > 9)
            return out;
        ch->osr = a;
        break;
    case K::SetVoltage:
        if (!NumberText::parseDecimal(m.args.at(0), &v) || std::fabs(v) > kMaxVoltage)
            return out;
        ch->voltage = v;
        break;
    case K::SetEnabled:
        CommandGrammar::parseSwitch(m.args.at(0), &on);
        ch->enabled = on;
        break;
    case K::Oneshot:
        if (!NumberText::parseDecimal(m.args.at(0), &v) || std::fabs(v) > kMaxVoltage)
            return out;
        // The voltage stays set after the reading, so a later MeasureI on this channel measures at
        // it.
        ch->voltage = v;
        out.reply = measure(m.channel, true, &out.busy_seconds);
        if (m.channel == (options_.swap_channels ? 2 : 1))
            out.mpp = routedPowerPoint();
        break;
    case K::MeasureI:
        out.reply = measure(m.channel, false, &out.busy_seconds);
        if (m.channel == (options_.swap_channels ? 2 : 1))
            out.mpp = routedPowerPoint();
        break;
    case K::GetError:
        out.reply = ch->error ? kErrorSet : kErrorClear;
        break;
    case K::SetDirection:
        if (!NumberText::parseInteger(m.args.at(0), &a) || !NumberText::parseInteger(m.args.at(1), &b)
            || a < 0 || a > 1 || b < 0 || b > 1)
            return out;
        // Without a board the command still counts as known but changes nothing.
        if (options_.board)
            board_.direction[a] = b;
        break;
    case K::SetPin:
        if (!NumberText::parseInteger(m.args.at(0), &a) || a < 0 || a >= kPinCount)
            return out;
        CommandGrammar::parseSwitch(m.args.at(1), &on);
        if (options_.board)
            board_.pins[a] = on;
        break;
    case K::GetPin: {
        if (!NumberText::parseInteger(m.args.at(0), &a) || a < 0 || a >= kPinCount)
            return out;
        int value = 0;
        if (options_.board) {
            // A port set to read reports its inputs, where only the riser pin can be high, and
            // only with a holder present. A driving port reports the pin states last set.
            if (board_.direction[a / kPinsPerPort] == 1)
                value = (a == kRiserPin && options_.holder) ? 1 : 0;
            else
                value = board_.pins[a] ? 1 : 0;
        }
        out.reply = QByteArray::number(value) + '\n';
        break;
    }
    case K::GetRiserId:
        out.reply = '[' + QByteArray::number(options_.board ? options_.riser : 0) + "]\n";
        break;
    case K::ProductId:
        out.reply = options_.product_id.toUtf8() + '\n';
        break;
    case K::Serial:
        // Padded to twelve upper-case hex digits: 255 becomes 0000000000FF.
        out.reply = QByteArray::number(options_.serialNumber(), 16).toUpper().rightJustified(12, '0') + '\n';
        break;
    case K::Unknown:
        break;
    }
    out.known = true;
    return out;
}

} // namespace smusim
