// The lifetime of each pixel of a campaign, kept as the rounds come in: its
// first maximum power, the latest, their ratio, and when the ratio first fell
// to 95 % and 80 % (T95, T80, interpolated between rounds). A pixel's maximum
// power in a round is the larger of its sweep directions'. Also gives each
// trends row its Pmax/Pmax0, against the first Pmax of the same pixel and
// direction. Holds a few numbers per pixel however long the campaign runs.
// Fed live by the campaign and, on resume, from its trends file.
#pragma once

#include "models/CampaignTrendRow.h"

#include <QMap>
#include <QVector>

#include <optional>

class CampaignLifetime
{
public:
    struct Pixel
    {
        std::optional<double> first_pmax;   // W, the first the pixel gave
        std::optional<double> latest_pmax;  // W, absent when its latest sweep gave none
        double latest_time = 0.0;           // s, of its latest sweep
        std::optional<double> t95;          // s since the start
        std::optional<double> t80;
        std::optional<double> ratio() const;  // latest / first; 0 when the latest gave none
        // The last point above each threshold, for the interpolation.
        double previous_time = 0.0;
        double previous_ratio = 1.0;
    };

    static constexpr double kT95 = 0.95;
    static constexpr double kT80 = 0.80;

    // The rows of one pixel's sweep in one round, in direction order: each
    // gets its Pmax/Pmax0, and the pixel's lifetime moves on.
    void addSweep(QVector<CampaignTrendRow> &rows);

    bool contains(int pixel) const { return m_pixels.contains(pixel); }
    Pixel pixel(int number) const { return m_pixels.value(number); }
    QList<int> pixels() const { return m_pixels.keys(); }

    // True when every pixel with a first Pmax has fallen below `fraction`
    // of it; a pixel that never gave one does not count (it has nothing to
    // fall from). False while no pixel has one.
    bool allBelow(double fraction) const;

private:
    QMap<int, Pixel> m_pixels;
    // First Pmax per pixel and direction (Forward 0, Reverse 1).
    QMap<QPair<int, int>, double> m_first_by_direction;
};
