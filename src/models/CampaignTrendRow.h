// One line of a campaign's trends: the figures of merit of one sweep
// direction of one pixel in one round, with when it was measured and its
// maximum power relative to the first the pixel gave in that direction.
// Written to the trends file and standard output as it is made, read back
// from the file on resume (and by the campaign window).
#pragma once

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

    // The trends file's heading and a row's fields, reals in their text
    // forms and a figure the curve cannot give empty.
    static QStringList headings();
    QStringList fields() const;
    // A CSV line of the trends file (without its line end) read back;
    // nullopt for the heading or a damaged line.
    static std::optional<CampaignTrendRow> fromLine(const QByteArray &line);
};
