// Light drift taken out of a campaign's figures. A stable reference cell in
// one position is swept first in every round; its short-circuit current
// against the first round's gives the round's light level (and, with its
// current at 1000 W/m² known, the irradiance), and every other pixel's
// maximum power and short-circuit current of that round are divided by it:
// the figures at the first round's light, so that a lamp that loses 5 % is
// not read as cells that lost 5 %. The reference's own rows carry the light
// only. Fed one pixel's sweep of one round at a time, in measuring order, live
// and on resume from the trends file; a few numbers per pixel. Without a
// reference it changes nothing.
#pragma once

#include "models/CampaignTrendRow.h"

#include <QMap>
#include <QPair>
#include <QVector>

#include <optional>

class CampaignLight
{
public:
    // `reference`: the reference cell's pixel, 0 for none; `reference_isc`:
    // its short-circuit current at 1000 W/m² (A, either sign), when known.
    explicit CampaignLight(int reference = 0, std::optional<double> reference_isc = std::nullopt);

    // Below this share of the first round's light a figure is not
    // normalised: the lamp is off or the reference failed, and dividing
    // would only magnify noise.
    static constexpr double kLeastLight = 0.1;
    static constexpr double kCalibrationIrradiance = 1000.0;  // W/m²

    int reference() const { return m_reference; }

    // Sets the light fields of one pixel's rows of one round.
    void addSweep(QVector<CampaignTrendRow> &rows);

private:
    int m_reference = 0;
    std::optional<double> m_calibration;  // A
    std::optional<double> m_first_isc;    // A, the reference's first
    int m_round = 0;                      // of m_light
    std::optional<double> m_light;
    std::optional<double> m_irradiance;
    // The first normalised Pmax per pixel and direction (Forward 0, Reverse 1).
    QMap<QPair<int, int>, double> m_first_normalised;
};
