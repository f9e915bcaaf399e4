// What a campaign's report shows, read from its folder: the campaign's
// settings and conditions (LABEL Campaign.ini), the lifetimes and each
// pixel's total time in each electrical state, the figures to plot against
// time (the maximum power against its first, normalised to the first
// round's light when there is a reference cell, Voc, Jsc or Isc, the fill
// factor and the light level; a pixel's better sweep direction in each
// round), the speed of the sweeps and how the campaign ended
// (LABEL Events.csv). Curves keep at most about kBuckets * 2 points however
// long the campaign ran: beyond that, the lowest and highest point of each
// stretch of time. Reads without changing anything, so a campaign under way
// can be reported on. No widgets.
#pragma once

#include "models/CampaignDuty.h"
#include "models/CampaignLifetime.h"
#include "models/CampaignSettings.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

#include <array>
#include <vector>
#include <optional>

class CampaignReportData
{
public:
    enum Figure { kRelativePmax, kVoc, kCurrent, kNormalisedCurrent, kFillFactor, kLight, kFigures };
    struct Curve
    {
        int pixel = 0;
        QVector<double> hours;
        QVector<double> values;
    };

    // Stretches of time a curve is cut into once it has more points.
    static constexpr int kBuckets = 2000;

    // The campaign in `folder`; `problem` says why it cannot be read.
    static CampaignReportData load(const QString &folder);

    QString problem;
    QString folder;
    QString label;
    SettingsRecord record;
    SettingsSection analysis;
    CampaignSettings settings;
    QDateTime started;

    IntList pixels;  // in sweep order, which gives their colours
    CampaignLifetime lifetime;
    // The reference cell's time in each state (it has no lifetime to hold it).
    std::optional<CampaignDuty::Times> reference_duty;
    int rounds = 0;
    double last_time = 0.0;  // s since the first start
    QString ended;           // the events file's end, empty while it runs
    int damaged_lines = 0;
    // Jsc when the pixel area is known, else Isc.
    bool current_density = false;
    // With a reference cell calibrated, the light is in W/m²; else % of the first round's.
    bool light_in_irradiance = false;
    // Of every sweep direction; none without a time.
    std::optional<double> slowest_sweep;  // V/s
    std::optional<double> fastest_sweep;
    std::optional<double> mean_sweep;

    // A figure's curves, one per pixel that has it, in pixel order.
    QVector<Curve> curves(Figure figure) const;

private:
    void addSweep(QVector<CampaignTrendRow> &rows);

    // Per figure, per pixel: the decimated curve.
    struct Bucket
    {
        double min_hours = 0.0, min_value = 0.0, max_hours = 0.0, max_value = 0.0;
        bool used = false;
    };
    struct Series
    {
        std::vector<Bucket> buckets;
    };
    void addPoint(Figure figure, int pixel, double hours, double value);

    double m_span_hours = 0.0;
    std::array<QMap<int, Series>, kFigures> m_series;
    double m_speed_sum = 0.0;
    int m_speed_count = 0;
};
