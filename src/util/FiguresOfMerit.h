// Solar-cell figures of merit of one measured I-V branch: short-circuit
// current, open-circuit voltage, maximum power point, fill factor, series and
// shunt resistance and, with a pixel area, current density and efficiency.
// Currents are taken as the instrument gives them: current into the device
// is positive, so a lit cell delivers power where V and I have opposite
// signs. A figure the curve cannot give is absent, never estimated. A point
// recorded without a reading (0 A standing in) is left out. Used by the
// results table and the results file.
#pragma once

#include "util/SettingsRecord.h"

#include <QString>
#include <QVector>

#include <optional>

class FiguresOfMerit
{
public:
    // What Jsc and the efficiency are worked out with.
    struct Conditions
    {
        double pixel_area = 0.0;    // cm²; not entered when not above zero
        double irradiance = kDefaultIrradiance;  // mW/cm²
    };
    static constexpr double kDefaultIrradiance = 100.0;
    // Their keys in a settings section (the profiles' ANALYSIS section).
    static const QString kPixelAreaKey;   // "pixel_area"
    static const QString kIrradianceKey;  // "irradiance"

    // Conditions from a settings section with the keys pixel_area and
    // irradiance, as reals, integers or stored texts; what is absent or
    // unreadable keeps its default.
    static Conditions conditionsFrom(const SettingsSection &analysis);

    enum class Sweep { Forward, Reverse };
    static QString sweepName(Sweep sweep);  // "Forward", "Reverse"

    // One line of the results: a branch of a pixel's curve. The points stay
    // shared with the measured lists.
    struct Row
    {
        int pixel = 0;
        Sweep sweep = Sweep::Forward;
        QVector<double> voltage;
        QVector<double> current;
        QVector<bool> read;  // per point; empty when every current is a reading
        FiguresOfMerit figures(const Conditions &conditions) const;
    };

    // The branches of a pixel's points: the whole curve, or with a reverse
    // sweep the way out and the way back, which share the turning point. A
    // reverse branch shows once the way back has begun; no points, no row.
    // `read` marks, per point, the currents that are readings (empty: all).
    static QVector<Row> rowsOf(int pixel, const QVector<double> &voltage, const QVector<double> &current,
                               bool hysteresis, const QVector<bool> &read = {});

    // The figures of one branch, its points in measuring order. Points
    // without a finite voltage and current, and those `read` marks false,
    // are left out.
    static FiguresOfMerit of(const QVector<double> &voltage, const QVector<double> &current,
                             const Conditions &conditions, const QVector<bool> &read = {});

    std::optional<double> isc;          // A, at V = 0
    std::optional<double> voc;          // V, at I = 0 beyond the power quadrant
    std::optional<double> pmax;         // W delivered, positive
    std::optional<double> vmpp;         // V
    std::optional<double> impp;         // A, with the instrument's sign
    std::optional<double> fill_factor;  // 0 to 1
    std::optional<double> rs;           // ohm, inverse slope near Voc
    std::optional<double> rsh;          // ohm, inverse slope near 0 V
    std::optional<double> jsc;          // mA/cm², with the sign of Isc
    std::optional<double> efficiency;   // %

    // Below this share of the branch's largest current, a reading that seems
    // to deliver power is taken for noise: a dark curve has no power point.
    static constexpr double kSignificantFraction = 1.0e-4;
    // Points a slope is fitted through, nearest to the voltage it is taken at.
    static constexpr int kSlopePoints = 4;
};
