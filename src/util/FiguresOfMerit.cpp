/*
 * Cuts a pixel's measured curve into sweep branches and derives the solar-cell figures of each.
 * rowsOf splits the lists, Row::figures hands one row to `of`, and `of` filters the points once,
 * so the helpers above it see only finite readings in measuring order. Later figures build on
 * earlier ones: Rsh needs Isc, Voc needs a point that delivers power, Rs needs Voc, and the fill
 * factor needs Pmax, Voc and Isc. An absent figure therefore leaves those that depend on it absent
 * too.
 */
#include "util/FiguresOfMerit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr double kMilliPerUnit = 1000.0;
constexpr double kPercent = 100.0;

// Takes a number in whichever form the section holds it: double, int or text. Infinity and NaN
// count as absent, so conditionsFrom keeps its default for them.
std::optional<double> realOf(const SettingsSection &section, const QString &key)
{
    if (!section.contains(key))
        return std::nullopt;
    const SettingValue value = section.value(key);
    if (const double *real = std::get_if<double>(&value))
        return std::isfinite(*real) ? std::optional<double>(*real) : std::nullopt;
    if (const int *integer = std::get_if<int>(&value))
        return static_cast<double>(*integer);
    if (const QString *text = std::get_if<QString>(&value)) {
        const std::optional<double> read = SettingsText::readDecimal(*text);
        if (read && std::isfinite(*read))
            return read;
    }
    return std::nullopt;
}

// Current at V = 0: the reading there, or the straight line between the two
// readings on either side. The first crossing counts.
std::optional<double> currentAtZeroVolts(const QVector<double> &v, const QVector<double> &i)
{
    for (int k = 0; k < v.size(); ++k) {
        if (v[k] == 0.0)
            return i[k];
        // A negative product means the two voltages lie on opposite sides of zero, so they differ
        // and the division is sound. With -0.020 A at -0.1 V and -0.018 A at 0.1 V the result is
        // -0.019 A.
        if (k + 1 < v.size() && v[k] * v[k + 1] < 0.0)
            return i[k] + (0.0 - v[k]) * (i[k + 1] - i[k]) / (v[k + 1] - v[k]);
    }
    return std::nullopt;
}

// dI/dV of the least-squares line through the points nearest to `at` (V);
// absent when they do not span a voltage.
std::optional<double> slopeNear(const QVector<double> &v, const QVector<double> &i, double at)
{
    QVector<int> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices rather than values, so each voltage stays paired with its current. Points
    // equally far from `at` keep their measuring order, which settles which of them make the cut
    // below.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return std::fabs(v[a] - at) < std::fabs(v[b] - at); });
    order.resize(std::min<int>(order.size(), FiguresOfMerit::kSlopePoints));
    if (order.size() < 2)
        return std::nullopt;
    double mean_v = 0.0;
    double mean_i = 0.0;
    for (int k : order) {
        mean_v += v[k];
        mean_i += i[k];
    }
    mean_v /= order.size();
    mean_i /= order.size();
    double spread = 0.0;
    double covariance = 0.0;
    for (int k : order) {
        spread += (v[k] - mean_v) * (v[k] - mean_v);
        covariance += (v[k] - mean_v) * (i[k] - mean_i);
    }
    // Negated so that a NaN spread is refused as well. Two points both at 0.5 V give a spread of
    // 0, through which no slope can be drawn.
    if (!(spread > 0.0))
        return std::nullopt;
    return covariance / spread;
}

// A differential resistance only where the current rises with the voltage.
std::optional<double> resistanceOf(const std::optional<double> &slope)
{
    // A slope of 0.002 A/V gives 500 ohm. A positive slope can still be so small that its inverse
    // overflows to infinity, hence the last test.
    if (!slope || !(*slope > 0.0) || !std::isfinite(1.0 / *slope))
        return std::nullopt;
    return 1.0 / *slope;
}

}  // namespace

const QString FiguresOfMerit::kPixelAreaKey = QStringLiteral("pixel_area");
const QString FiguresOfMerit::kIrradianceKey = QStringLiteral("irradiance");

FiguresOfMerit::Conditions FiguresOfMerit::conditionsFrom(const SettingsSection &analysis)
{
    Conditions conditions;
    if (const auto area = realOf(analysis, kPixelAreaKey))
        conditions.pixel_area = *area;
    if (const auto irradiance = realOf(analysis, kIrradianceKey))
        conditions.irradiance = *irradiance;
    return conditions;
}

QString FiguresOfMerit::sweepName(Sweep sweep)
{
    return sweep == Sweep::Forward ? QStringLiteral("Forward") : QStringLiteral("Reverse");
}

FiguresOfMerit FiguresOfMerit::Row::figures(const Conditions &conditions) const
{
    return of(voltage, current, conditions, read);
}

QVector<FiguresOfMerit::Row> FiguresOfMerit::rowsOf(int pixel, const QVector<double> &voltage,
                                                    const QVector<double> &current, bool hysteresis,
                                                    const QVector<bool> &read)
{
    const int n = std::min(voltage.size(), current.size());
    if (n == 0)
        return {};
    // Only a mark that says "no reading" needs to travel with the row.
    const bool all_read = !read.contains(false);
    const auto marks = [&](int from, int count) { return all_read ? QVector<bool>() : read.mid(from, count); };
    if (!hysteresis)
        return {Row{pixel, Sweep::Forward, voltage.mid(0, n), current.mid(0, n), marks(0, n)}};

    // The turning point is the reading farthest from where the sweep began.
    int turn = 0;
    // Starts below zero so that the first reading, at distance 0, is accepted. Of several equally
    // far readings the first is the turn: for 0, 0.5, 1, 0.5, 0 V that is index 2, so Forward
    // takes indices 0 to 2 and Reverse 2 to 4.
    double farthest = -1.0;
    for (int k = 0; k < n; ++k) {
        const double distance = std::fabs(voltage[k] - voltage[0]);
        if (std::isfinite(distance) && distance > farthest) {
            farthest = distance;
            turn = k;
        }
    }
    QVector<Row> rows{
        Row{pixel, Sweep::Forward, voltage.mid(0, turn + 1), current.mid(0, turn + 1), marks(0, turn + 1)}};
    if (turn < n - 1)
        rows << Row{pixel, Sweep::Reverse, voltage.mid(turn, n - turn), current.mid(turn, n - turn),
                    marks(turn, n - turn)};
    return rows;
}

FiguresOfMerit FiguresOfMerit::of(const QVector<double> &voltage, const QVector<double> &current,
                                  const Conditions &conditions, const QVector<bool> &read)
{
    QVector<double> v;
    QVector<double> i;
    const int count = std::min(voltage.size(), current.size());
    v.reserve(count);
    i.reserve(count);
    for (int k = 0; k < count; ++k) {
        // A point past the end of `read` counts as a reading, which is how an empty list accepts
        // them all. Voltage and current are kept or dropped together, so v and i stay aligned.
        const bool reading = k >= read.size() || read[k];
        if (reading && std::isfinite(voltage[k]) && std::isfinite(current[k])) {
            v << voltage[k];
            i << current[k];
        }
    }

    FiguresOfMerit f;
    const int n = v.size();
    if (n == 0)
        return f;

    f.isc = currentAtZeroVolts(v, i);
    if (f.isc)
        f.rsh = resistanceOf(slopeNear(v, i, 0.0));

    // The reading that delivers the most power, if any delivers power at all.
    double largest = 0.0;
    for (double reading : i)
        largest = std::max(largest, std::fabs(reading));
    int best = -1;
    double best_power = 0.0;
    for (int k = 0; k < n; ++k) {
        const double power = -v[k] * i[k];
        if (power > best_power && std::fabs(i[k]) >= kSignificantFraction * largest) {
            best_power = power;
            best = k;
        }
    }

    if (best >= 0) {
        // A maximum at either end of the branch may lie beyond what was measured.
        if (best > 0 && best < n - 1) {
            f.pmax = best_power;
            f.vmpp = v[best];
            f.impp = i[best];
        }
        // Voc: where the current changes sign, going on from the power point
        // away from 0 V.
        int step = 0;
        // The branch may run either way, so the side is found by comparing neighbours. On a way
        // back of 1.0, 0.8, 0.6 V with the power point at 0.8 V, the larger voltage comes before
        // it and step is -1. If neither neighbour qualifies, step stays 0 and there is no Voc.
        const bool positive = v[best] > 0.0;
        if (best + 1 < n && (v[best + 1] > v[best]) == positive)
            step = 1;
        else if (best > 0 && (v[best - 1] > v[best]) == positive)
            step = -1;
        for (int k = best + step; step != 0 && k >= 0 && k < n; k += step) {
            if (i[k] == 0.0) {
                f.voc = v[k];
                break;
            }
            if ((i[k] > 0.0) != (i[best] > 0.0)) {
                const int prev = k - step;
                // The two currents differ in sign, so the divisor is not zero. From -0.004 A at
                // 0.8 V to 0.006 A at 0.9 V the crossing is at 0.84 V.
                f.voc = v[prev] + (0.0 - i[prev]) * (v[k] - v[prev]) / (i[k] - i[prev]);
                break;
            }
        }
        if (f.voc)
            f.rs = resistanceOf(slopeNear(v, i, *f.voc));
    }

    if (f.pmax && f.voc && f.isc) {
        // Isc is negative for a lit cell measured at positive voltage, so the magnitude is used:
        // 0.012 W over 1.0 V times -0.016 A gives 0.75.
        const double product = std::fabs(*f.voc * *f.isc);
        if (product > 0.0)
            f.fill_factor = *f.pmax / product;
    }
    // An area of 0 means none was entered, and both figures stay absent. With 0.1 cm² and 100
    // mW/cm², -0.002 A gives -20 mA/cm² and 0.0015 W gives 15 %.
    if (conditions.pixel_area > 0.0) {
        if (f.isc)
            f.jsc = *f.isc * kMilliPerUnit / conditions.pixel_area;
        if (f.pmax && conditions.irradiance > 0.0)
            f.efficiency = *f.pmax * kMilliPerUnit / (conditions.pixel_area * conditions.irradiance) * kPercent;
    }
    return f;
}
