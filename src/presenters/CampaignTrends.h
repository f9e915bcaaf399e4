// What the campaign window shows of a campaign's trends rows: every figure
// of every pixel and sweep direction against time (for the trend plot and
// its figure chooser) and the lifetimes (CampaignLifetime, fed a pixel's
// sweep at a time as the campaign and its files give them). Rows come live
// one at a time; a sweep's rows are folded into the lifetimes once the next
// sweep begins, and shown before that as if they had been.
#pragma once

#include "models/CampaignLifetime.h"
#include "models/CampaignTrendRow.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

#include <array>

class CampaignTrends
{
public:
    // The light and the figures at the first round's light come last: they
    // are there with a reference pixel only.
    enum Figure {
        kRelativePmax,
        kPmax,
        kEfficiency,
        kVoc,
        kJsc,
        kIsc,
        kFillFactor,
        kRelativeNormalisedPmax,
        kNormalisedPmax,
        kNormalisedIsc,
        kLight,
        kFigures
    };
    struct FigureInfo
    {
        QString name;   // the chooser's text
        QString title;  // the axis' title
        QString unit;
        bool prefixed;  // the unit takes an SI prefix
    };
    static FigureInfo figureInfo(int figure);
    // A figure of a row; NaN when the curve gives none.
    static double value(const CampaignTrendRow &row, int figure);

    struct Curve
    {
        int pixel = 0;
        FiguresOfMerit::Sweep sweep = FiguresOfMerit::Sweep::Forward;
        QVector<double> hours;
        std::array<QVector<double>, kFigures> values;
    };

    // Empty, for a campaign whose reference cell is in `reference` (0: none).
    void clear(int reference = 0);
    // A row as it comes; returns the number of its curve (a new one when the
    // pixel and direction come for the first time).
    int add(const CampaignTrendRow &row);
    // One pixel's rows of one round at once, as a file is read.
    void addSweep(QVector<CampaignTrendRow> &rows);
    // The rows that wait for the rest of their sweep count in now.
    void flush();

    const QVector<Curve> &curves() const { return m_curves; }
    // The lifetimes, with a sweep still under way counted in.
    CampaignLifetime lifetime() const;
    // Each pixel's latest row of its latest round (the larger Pmax of the
    // round's directions).
    QMap<int, CampaignTrendRow> latest() const;
    int rounds() const { return m_rounds; }
    double lastTime() const { return m_last_time; }

private:
    static CampaignTrendRow best(const QVector<CampaignTrendRow> &rows);
    int curveFor(const CampaignTrendRow &row);

    QVector<Curve> m_curves;
    QMap<QPair<int, int>, int> m_curve_index;
    CampaignLifetime m_lifetime;
    QVector<CampaignTrendRow> m_pending;
    QMap<int, CampaignTrendRow> m_latest;
    int m_rounds = 0;
    double m_last_time = 0.0;
};
