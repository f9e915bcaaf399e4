// bench-mppt: how closely each tracker holds a cell at its true steady-state
// maximum power point: the energy delivered at the tracked points divided by
// the energy at the maximum over the same readings (which the simulator
// works out with each one), on a cell without memory and on hysteretic cells
// with time constants of 1, 10 and 30 s.
//
//   static:  constant full light for 10 minutes
//   dynamic: a trapezoid of light as in the inverter standard EN 50530:
//            30 % for 60 s, a ramp to 100 % over 70 s (10 W/m2/s), 100 % for
//            60 s, a ramp down over 70 s; three times (13 minutes)
//
// Readings are 1 s apart (a campaign's default sample time), through the
// simulated instrument's own commands with noise on, on the simulator's
// clock run by the bench: minutes of a cell's memory pass in moments. Each
// run starts from the maximum of a 0.1 V grid (where a campaign's sweep puts
// it), with the cell settled there, as after a hold.
//
//   bench-mppt [--pixel N] [--seed N]
//
// Exits 0 when the settling tracker meets its goals.
#include "DeviceSet.h"
#include "Instrument.h"
#include "SimOptions.h"

#include "models/CampaignHold.h"
#include "models/PowerTracker.h"
#include "models/SettlingTracker.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

constexpr double kSample = 1.0;           // s between readings
constexpr double kStaticLength = 600.0;   // s
constexpr double kLow = 0.3;              // irradiance of the trapezoid's foot
constexpr double kFoot = 60.0;            // s at 30 %
constexpr double kRamp = 70.0;            // s from 30 % to 100 %
constexpr double kTop = 60.0;             // s at 100 %
constexpr int kCycles = 3;
constexpr double kRampStep = 0.5;         // s between the schedule's small steps on a ramp
constexpr double kSettleFirst = 20.0;     // time constants the cell is held at the start
constexpr double kGrid = 0.1;             // V, the sweep's step that finds the start
// The simulator's default memory, and the strongest it takes (a transient as
// large as the steady change a step makes near the maximum).
constexpr double kAmplitudes[] = {smusim::SimOptions::kDefaultMemoryAmplitude, 1.0};

// Goals of the settling tracker: on cells with memory of 10 s and more, and
// no worse than perturb and observe on a cell without.
constexpr double kGoalStatic = 0.995;
constexpr double kGoalDynamic = 0.990;
constexpr double kGoalStaticPlain = 0.997;
constexpr double kGoalDynamicPlain = 0.990;

double cycleLength()
{
    return kFoot + kRamp + kTop + kRamp;
}

QVector<QPair<double, double>> trapezoid()
{
    QVector<QPair<double, double>> schedule;
    for (int c = 0; c < kCycles; ++c) {
        const double at = c * cycleLength();
        schedule.append({at, kLow});
        for (double t = kRampStep; t < kRamp; t += kRampStep)
            schedule.append({at + kFoot + t, kLow + (1.0 - kLow) * t / kRamp});
        schedule.append({at + kFoot + kRamp, 1.0});
        for (double t = kRampStep; t < kRamp; t += kRampStep)
            schedule.append({at + kFoot + kRamp + kTop + t, 1.0 - (1.0 - kLow) * t / kRamp});
    }
    return schedule;
}

struct Result
{
    double efficiency = 0.0;
    double tau = -1.0;  // the settling tracker's: learned time constant, delay and step
    double delay = 0.0;
    double step = 0.0;
};

double replyCurrent(const QByteArray &reply, double *voltage)
{
    const QList<QByteArray> parts = reply.trimmed().mid(1).chopped(1).split(',');
    if (parts.size() != 2)
        return std::nan("");
    *voltage = parts[0].toDouble();
    return parts[1].toDouble();
}

Result run(PowerTracker::Algorithm algorithm, double memory, double amplitude, bool dynamic, int pixel, quint64 seed)
{
    smusim::SimOptions options;
    options.seed = seed;
    options.memory = memory;
    options.memory_amplitude = amplitude;
    // The cell is held at the start until settled: the clock and the light's
    // schedule start that much later.
    const double origin = memory * kSettleFirst;
    if (dynamic) {
        options.irradiance = {{0.0, kLow}};
        for (const auto &entry : trapezoid())
            options.irradiance.append({origin + entry.first, entry.second});
    }
    const smusim::DeviceSet devices(options);
    smusim::Instrument smu(options, &devices);
    double now = 0.0;
    smu.setClock([&now] { return now; });

    const smusim::DiodeModel &cell = devices.pixel(pixel);
    const double light = dynamic ? kLow : 1.0;
    const double voc = cell.openCircuitVoltageUnder(light);
    const double start_v = std::round(cell.maximumPowerPoint(light).voltage / kGrid) * kGrid;
    const int range = CampaignHold::rangeFor(-cell.currentUnder(0.0, 1.0));
    smu.execute("smu1 set range " + QByteArray::number(range));
    smu.execute("pixgateio set value pin " + QByteArray::number(pixel - 1) + " True");
    smu.execute("smu1 set enabled 1");
    smu.execute("smu1 set voltage " + QByteArray::number(start_v, 'g', 10));

    PowerTracker::Choice choice;
    choice.algorithm = algorithm;
    const std::unique_ptr<PowerTracker> tracker = PowerTracker::create(choice, start_v, voc);
    const double length = dynamic ? kCycles * cycleLength() : kStaticLength;
    double delivered = 0.0;
    double available = 0.0;
    for (double t = 0.0; t < length; t += kSample) {
        now = origin + t;
        const smusim::Instrument::Outcome outcome =
            smu.execute("smu1 oneshot " + QByteArray::number(tracker->voltage(), 'g', 10));
        double v = 0.0;
        const double i = replyCurrent(outcome.reply, &v);
        const double power = std::isfinite(i) ? -v * i : 0.0;
        delivered += power;
        available += outcome.mpp ? outcome.mpp->power : 0.0;
        tracker->reading(t, std::isfinite(i) ? power : 0.0);
    }
    Result result;
    result.efficiency = available > 0.0 ? delivered / available : 0.0;
    if (const auto *settling = dynamic_cast<const SettlingTracker *>(tracker.get())) {
        result.tau = settling->timeConstant();
        result.delay = settling->delay();
        result.step = settling->step();
    }
    return result;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int pixel = 1;
    quint64 seed = 1;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool ok = i + 1 < arguments.size();
        if (ok && arguments[i] == QLatin1String("--pixel"))
            pixel = arguments[++i].toInt(&ok);
        else if (ok && arguments[i] == QLatin1String("--seed"))
            seed = arguments[++i].toULongLong(&ok);
        else
            ok = false;
        if (!ok || pixel < 1 || pixel > smusim::DeviceSet::kPixelCount) {
            std::fputs("Usage: bench-mppt [--pixel N] [--seed N]\n", stderr);
            return 2;
        }
    }

    std::printf("Tracking efficiency against the true steady-state maximum power point\n"
                "(pixel %d, seed %llu, readings %g s apart; static: 10 min of full light; dynamic: 30 %% -> 100 %% "
                "trapezoid, %d cycles)\n",
                pixel, static_cast<unsigned long long>(seed), kSample, kCycles);
    bool met = true;
    for (double amplitude : kAmplitudes) {
        std::printf("\nMemory amplitude %g%s\n", amplitude,
                    amplitude == smusim::SimOptions::kDefaultMemoryAmplitude ? " (the simulator's default)" : "");
        std::printf("%-12s %-16s %9s %9s   %s\n", "cell", "tracker", "static", "dynamic", "learned (dynamic run)");
        for (double memory : {0.0, 1.0, 10.0, 30.0}) {
            const QString cell = memory > 0.0 ? QStringLiteral("tau %1 s").arg(memory) : QStringLiteral("no memory");
            for (PowerTracker::Algorithm algorithm :
                 {PowerTracker::Algorithm::PerturbObserve, PowerTracker::Algorithm::Settling}) {
                const bool settling = algorithm == PowerTracker::Algorithm::Settling;
                const Result still = run(algorithm, memory, amplitude, false, pixel, seed);
                const Result moving = run(algorithm, memory, amplitude, true, pixel, seed);
                QString learned;
                if (settling)
                    learned = QStringLiteral("tau %1 s, delay %2 s, step %3 mV")
                                  .arg(moving.tau, 0, 'f', 1)
                                  .arg(moving.delay, 0, 'f', 1)
                                  .arg(moving.step * 1000.0, 0, 'f', 1);
                std::printf("%-12s %-16s %8.3f%% %8.3f%%   %s\n", qPrintable(cell),
                            settling ? "settling" : "perturb-observe", still.efficiency * 100.0,
                            moving.efficiency * 100.0, qPrintable(learned));
                if (settling && memory == 0.0)
                    met = met && still.efficiency >= kGoalStaticPlain && moving.efficiency >= kGoalDynamicPlain;
                if (settling && memory >= 10.0)
                    met = met && still.efficiency >= kGoalStatic && moving.efficiency >= kGoalDynamic;
            }
        }
    }
    std::printf("\nGoals of the settling tracker: static %.1f %% and dynamic %.1f %% with memory of 10 s and more; "
                "%.1f %% and %.1f %% without: %s\n",
                kGoalStatic * 100.0, kGoalDynamic * 100.0, kGoalStaticPlain * 100.0, kGoalDynamicPlain * 100.0,
                met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
