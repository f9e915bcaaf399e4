/*
 * Turns one pixel's sweep into the point to hold, and the finished figures into text for the
 * results file. ofSweep() takes the hold point from the branch with the larger maximum power and
 * the hysteresis index from both branches. resultsHeadings() and resultsValues() are two lists
 * matched by position alone, so a column added, moved or dropped in one needs the same change in
 * the other. A missing figure stays an empty optional until real() writes it as empty text, which
 * keeps it apart from a measured zero.
 */
#include "models/StabilisedPowerFigures.h"

#include "vantrel/TextForm.h"

namespace {

constexpr double kPercent = 100.0;

QString real(const std::optional<double> &value)
{
    return value ? vantrel::textForm(*value) : QString();
}

}  // namespace

StabilisedPowerFigures::Sweep StabilisedPowerFigures::ofSweep(const QVector<double> &voltage,
                                                              const QVector<double> &current,
                                                              const QVector<bool> &read)
{
    Sweep out;
    // The conditions change neither the power nor the voltages.
    const FiguresOfMerit::Conditions conditions;
    std::optional<FiguresOfMerit> best;
    for (const FiguresOfMerit::Row &row : FiguresOfMerit::rowsOf(0, voltage, current, true, read)) {
        const FiguresOfMerit f = row.figures(conditions);
        if (row.sweep == FiguresOfMerit::Sweep::Forward)
            out.forward_pmax = f.pmax;
        else
            out.reverse_pmax = f.pmax;
        // A row lacking its maximum power or the voltage there cannot give a hold point, though
        // its power is still kept above. The comparison is strict, so of two equal powers the row
        // that came first wins.
        if (f.pmax && f.vmpp && (!best || *f.pmax > *best->pmax))
            best = f;
    }
    if (best) {
        out.hold_voltage = best->vmpp;
        out.voc = best->voc;
        out.isc = best->isc;
    }
    out.hysteresis_index = hysteresisIndex(out.forward_pmax, out.reverse_pmax);
    return out;
}

std::optional<double> StabilisedPowerFigures::hysteresisIndex(const std::optional<double> &forward_pmax,
                                                              const std::optional<double> &reverse_pmax)
{
    // Written as !(x > 0) so that a NaN is turned away along with zero and negative powers.
    if (!forward_pmax || !reverse_pmax || !(*reverse_pmax > 0.0))
        return std::nullopt;
    // Forward 0.018 W and reverse 0.020 W give 0.002 / 0.020 = 0.1; a larger forward power makes
    // the index negative.
    return (*reverse_pmax - *forward_pmax) / *reverse_pmax;
}

std::optional<double> StabilisedPowerFigures::efficiency(double power, const FiguresOfMerit::Conditions &conditions)
{
    // 0.002 W on 0.1 cm2 at 100 mW/cm2 is 2 mW out of 10 mW, hence 20 %.
    if (!(conditions.pixel_area > 0.0) || !(conditions.irradiance > 0.0))
        return std::nullopt;
    // W to mW over mW/cm2 times cm2.
    return power * 1000.0 / (conditions.pixel_area * conditions.irradiance) * kPercent;
}

QString StabilisedPowerFigures::endName(End end)
{
    switch (end) {
    case End::NotHeld:
        return QStringLiteral("Not held");
    case End::Settled:
        return QStringLiteral("Settled");
    case End::TimeLimit:
        return QStringLiteral("Time limit");
    case End::Stopped:
        return QStringLiteral("Stopped");
    case End::Failed:
        return QStringLiteral("Failed");
    }
    return QString();
}

QStringList StabilisedPowerFigures::resultsHeadings()
{
    return {QStringLiteral("Stabilised V (V)"),     QStringLiteral("Stabilised Pmax (W)"),
            QStringLiteral("Stabilised Efficiency (%)"), QStringLiteral("Settling Time (s)"),
            QStringLiteral("Hold Time (s)"),        QStringLiteral("Final Drift (%/min)"),
            QStringLiteral("Hold End"),             QStringLiteral("Sweep Forward Pmax (W)"),
            QStringLiteral("Sweep Reverse Pmax (W)"), QStringLiteral("Hysteresis Index"),
            QStringLiteral("Tracked Pmax (W)")};
}

QStringList StabilisedPowerFigures::resultsValues() const
{
    // Kept as a share per minute but headed in percent: 0.002 is written as 0.2, and a falling
    // power keeps its minus sign.
    const std::optional<double> drift_percent = drift ? std::optional<double>(*drift * kPercent) : std::nullopt;
    return {real(sweep.hold_voltage),  real(stabilised_power), real(stabilised_efficiency), real(settling_time),
            real(hold_time),           real(drift_percent),    endName(end),               real(sweep.forward_pmax),
            real(sweep.reverse_pmax),  real(sweep.hysteresis_index), real(tracked_power)};
}
