// The figures of a stabilised power output for one pixel: from its forward
// and reverse sweep (the sweep's way out and way back, as the results rows
// name them), the maximum power of each, the hysteresis index and the voltage
// to hold; from the hold, the stabilised power, its efficiency, the settling
// time and how the hold ended; from an optional tracking after it, the power
// tracked at its end. Pure arithmetic; the columns it adds to the results
// file are named here for every front end.
#pragma once

#include "util/FiguresOfMerit.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class StabilisedPowerFigures
{
public:
    enum class End { NotHeld, Settled, TimeLimit, Stopped, Failed };

    // The sweep's figures: what the hold starts from.
    struct Sweep
    {
        std::optional<double> forward_pmax;  // W
        std::optional<double> reverse_pmax;  // W
        std::optional<double> hold_voltage;  // V: the maximum power point of the larger
        std::optional<double> voc;           // V, of the same branch
        std::optional<double> isc;           // A, of the same branch
        std::optional<double> hysteresis_index;
    };
    // From a pixel's points of a sweep out and back (FiguresOfMerit::rowsOf).
    static Sweep ofSweep(const QVector<double> &voltage, const QVector<double> &current,
                         const QVector<bool> &read = {});
    // (reverse - forward) / reverse: positive when the way back shows more
    // power. None without a reverse power above zero.
    static std::optional<double> hysteresisIndex(const std::optional<double> &forward_pmax,
                                                 const std::optional<double> &reverse_pmax);
    // Percent, as the results file works it out; none without an area or light.
    static std::optional<double> efficiency(double power, const FiguresOfMerit::Conditions &conditions);

    Sweep sweep;
    End end = End::NotHeld;
    std::optional<double> stabilised_power;  // W
    std::optional<double> stabilised_efficiency;  // %
    std::optional<double> settling_time;     // s since the hold began
    std::optional<double> drift;             // share of the power per minute at the end
    std::optional<double> hold_time;         // s the voltage was held
    std::optional<double> tracked_power;     // W, the tracking's mean at its end

    static QString endName(End end);
    // The columns added at the end of the results file, and this pixel's
    // values for them (empty where a figure is absent).
    static QStringList resultsHeadings();
    QStringList resultsValues() const;
};
