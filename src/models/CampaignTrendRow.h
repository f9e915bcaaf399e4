// One line of a campaign's trends: the figures of merit of one sweep
// direction of one pixel in one round, with when it was measured and its
// maximum power relative to the first the pixel gave in that direction;
// after those, the round's light level from the reference cell, the figures
// normalised to the first round's light, the sweep's speed, and how long the pixel has spent
// in each electrical state since the first start. Written to the trends file
// and standard output as it is made, read back from the file on resume (and
// by the campaign window and the report). Files from before the light and
// duty columns read back with those absent.
#pragma once

#include "models/CampaignDuty.h"
#include "util/FiguresOfMerit.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <optional>

struct CampaignTrendRow
{
    double time = 0.0;      // s since the campaign's first start
    QDateTime timestamp;    // wall clock, for people
    int round = 0;
    int pixel = 0;
    FiguresOfMerit::Sweep sweep = FiguresOfMerit::Sweep::Forward;
    FiguresOfMerit figures;
    std::optional<double> relative_pmax;  // Pmax / Pmax0

    // With a reference cell: the round's light against the first round's,
    // in W/m² too when the reference's current at 1000 W/m² is known.
    std::optional<double> light;
    std::optional<double> irradiance;  // W/m²
    // Pmax and Isc at the first round's light (divided by the light level),
    // and that Pmax against the first of the same pixel and direction.
    std::optional<double> normalised_pmax;  // W
    std::optional<double> normalised_isc;   // A
    std::optional<double> relative_normalised_pmax;
    // How fast the sweep direction ran, from its first point to its last.
    std::optional<double> sweep_speed;  // V/s
    // The pixel's time in each state since the first start, up to this sweep.
    std::optional<CampaignDuty::Times> duty;  // s

    // The trends file's heading and a row's fields, reals in their text
    // forms and a figure the curve cannot give empty.
    static QStringList headings();
    QStringList fields() const;
    // The columns of files from before the light and duty columns.
    static constexpr int kFirstLayoutColumns = 16;
    // A CSV line of the trends file (without its line end) read back;
    // nullopt for the heading or a damaged line.
    static std::optional<CampaignTrendRow> fromLine(const QByteArray &line);
};
