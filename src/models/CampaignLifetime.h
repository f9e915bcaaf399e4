// The lifetime of each pixel of a campaign, kept as the rounds come in, by
// the consensus figures: the first value of the pixel's figure, the latest,
// their ratio, T95 and T80 (when it first fell to 95 % and 80 % of the first
// value), the burn-in maximum with Ts95 and Ts80 (the same from that
// maximum, time still counted from the start) and the share retained at
// 1000 h; all interpolated on the straight line between the two rounds
// around the crossing. The figure is the maximum power, or with a reference
// cell the maximum power at the first round's light; a pixel's figure in a
// round is the larger of its sweep directions'. The reference cell has no
// lifetime of its own. Burn-in: the first part of the campaign lasts until
// the figure first falls to 95 % of the largest value so far; that largest
// value is the burn-in maximum, and Ts95 is where the first part ends.
// Also gives each trends row its Pmax/Pmax0, against the first Pmax of the
// same pixel and direction. Holds a few numbers per pixel however long the
// campaign runs. Fed live by the campaign and, on resume, from its trends
// file.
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
        std::optional<double> max_pmax;     // W, the burn-in maximum
        double latest_time = 0.0;           // s, of its latest sweep
        double first_time = 0.0;            // s, of its first value
        double max_time = 0.0;              // s, of the burn-in maximum
        std::optional<double> t95;          // s since the start
        std::optional<double> t80;
        std::optional<double> ts95;         // s since the start, from the burn-in maximum
        std::optional<double> ts80;
        std::optional<double> retained;     // the share of the first value at kRetainedAt
        bool forward = false;               // the directions that gave a value
        bool reverse = false;
        std::optional<CampaignDuty::Times> duty;  // s, as of its latest sweep
        std::optional<double> ratio() const;  // latest / first; 0 when the latest gave none
        // The latest value taken, for the interpolations.
        double previous_time = 0.0;
        double previous_value = 0.0;
        bool burn_in_over = false;
    };

    static constexpr double kT95 = 0.95;
    static constexpr double kT80 = 0.80;
    static constexpr double kRetainedAt = 1000.0 * 3600.0;  // s

    // `reference`: the pixel of the reference cell (no lifetime; the figure
    // of the others is their light-normalised maximum power), 0 for none.
    explicit CampaignLifetime(int reference = 0);

    // The rows of one pixel's sweep in one round, in direction order: each
    // gets its Pmax/Pmax0, and the pixel's lifetime moves on.
    void addSweep(QVector<CampaignTrendRow> &rows);

    int reference() const { return m_reference; }
    bool normalised() const { return m_reference > 0; }
    bool contains(int pixel) const { return m_pixels.contains(pixel); }
    Pixel pixel(int number) const { return m_pixels.value(number); }
    QList<int> pixels() const { return m_pixels.keys(); }

    // True when every pixel with a first Pmax has fallen below `fraction`
    // of it; a pixel that never gave one does not count (it has nothing to
    // fall from). False while no pixel has one.
    bool allBelow(double fraction) const;

private:
    void moveOn(Pixel &p, double time, double value) const;

    int m_reference = 0;
    QMap<int, Pixel> m_pixels;
    // First Pmax per pixel and direction (Forward 0, Reverse 1).
    QMap<QPair<int, int>, double> m_first_by_direction;
};
