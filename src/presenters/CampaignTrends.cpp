/*
 * Sorts campaign rows into curves over hours, one per pixel and sweep direction, and keeps the
 * lifetimes and latest rows beside them. A row joins its curve at once in add, but also waits in
 * m_pending until a row of another pixel or round, or a flush, ends its group. flush then hands
 * the group to the lifetimes and keeps its best row as the pixel's latest. lifetime and latest
 * count the waiting rows in on copies, so asking changes nothing.
 */
#include "presenters/CampaignTrends.h"

#include <cmath>
#include <limits>

namespace {
constexpr double kSecondsPerHour = 3600.0;
constexpr double kPercent = 100.0;
}  // namespace

CampaignTrends::FigureInfo CampaignTrends::figureInfo(int figure)
{
    switch (figure) {
    case kRelativePmax:
        return {QStringLiteral("Pmax / first Pmax"), QStringLiteral("Pmax / first Pmax"), QStringLiteral("%"), false};
    case kPmax:
        return {QStringLiteral("Pmax"), QStringLiteral("Pmax"), QStringLiteral("W"), true};
    case kEfficiency:
        return {QStringLiteral("Efficiency"), QStringLiteral("Efficiency"), QStringLiteral("%"), false};
    case kVoc:
        return {QStringLiteral("Voc"), QStringLiteral("Voc"), QStringLiteral("V"), true};
    case kJsc:
        return {QStringLiteral("Jsc"), QStringLiteral("Jsc"), QStringLiteral("mA/cm²"), false};
    case kIsc:
        return {QStringLiteral("Isc"), QStringLiteral("Isc"), QStringLiteral("A"), true};
    case kRelativeNormalisedPmax:
        return {QStringLiteral("Pmax norm / first (at the first round's light)"), QStringLiteral("Pmax norm / first"),
                QStringLiteral("%"), false};
    case kNormalisedPmax:
        return {QStringLiteral("Pmax norm (at the first round's light)"), QStringLiteral("Pmax norm"),
                QStringLiteral("W"), true};
    case kNormalisedIsc:
        return {QStringLiteral("Isc norm (at the first round's light)"), QStringLiteral("Isc norm"),
                QStringLiteral("A"), true};
    case kLight:
        return {QStringLiteral("Light level (reference cell)"), QStringLiteral("Light / first round's"),
                QStringLiteral("%"), false};
    default:
        return {QStringLiteral("FF"), QStringLiteral("FF"), QString(), false};
    }
}

double CampaignTrends::value(const CampaignTrendRow &row, int figure)
{
    // A missing figure becomes NaN rather than being left out: add appends one value per figure
    // and row, which keeps every list in step with the curve's hours.
    const auto or_gap = [](const std::optional<double> &v) {
        return v ? *v : std::numeric_limits<double>::quiet_NaN();
    };
    switch (figure) {
    case kRelativePmax:
        // The row holds a fraction, the plot shows percent: 0.85 becomes 85.
        return row.relative_pmax ? *row.relative_pmax * kPercent : std::numeric_limits<double>::quiet_NaN();
    case kPmax:
        return or_gap(row.figures.pmax);
    case kEfficiency:
        return or_gap(row.figures.efficiency);
    case kVoc:
        return or_gap(row.figures.voc);
    case kJsc:
        return or_gap(row.figures.jsc);
    case kIsc:
        return or_gap(row.figures.isc);
    case kRelativeNormalisedPmax:
        return row.relative_normalised_pmax ? *row.relative_normalised_pmax * kPercent
                                            : std::numeric_limits<double>::quiet_NaN();
    case kNormalisedPmax:
        return or_gap(row.normalised_pmax);
    case kNormalisedIsc:
        return or_gap(row.normalised_isc);
    case kLight:
        return row.light ? *row.light * kPercent : std::numeric_limits<double>::quiet_NaN();
    default:
        return or_gap(row.figures.fill_factor);
    }
}

void CampaignTrends::clear(int reference)
{
    *this = CampaignTrends();
    // The assignment above resets the lifetimes too, so they are made anew with the reference.
    m_lifetime = CampaignLifetime(reference);
}

int CampaignTrends::curveFor(const CampaignTrendRow &row)
{
    const QPair<int, int> key(row.pixel, static_cast<int>(row.sweep));
    auto it = m_curve_index.constFind(key);
    if (it != m_curve_index.constEnd())
        return *it;
    Curve curve;
    curve.pixel = row.pixel;
    curve.sweep = row.sweep;
    m_curves.append(curve);
    m_curve_index.insert(key, m_curves.size() - 1);
    // Curves are only appended until clear, so a number handed out stays valid.
    return m_curves.size() - 1;
}

int CampaignTrends::add(const CampaignTrendRow &row)
{
    // Forward and reverse rows of pixel 3 in round 2 wait together; a row of pixel 4, or of round
    // 3, closes that group before it is added itself.
    if (!m_pending.isEmpty()
        && (m_pending.first().pixel != row.pixel || m_pending.first().round != row.round))
        flush();
    m_pending.append(row);
    const int index = curveFor(row);
    // Taken after curveFor, whose append may move the curves in memory.
    Curve &curve = m_curves[index];
    curve.hours.append(row.time / kSecondsPerHour);
    for (int figure = 0; figure < kFigures; ++figure)
        curve.values[figure].append(value(row, figure));
    m_rounds = std::max(m_rounds, row.round);
    m_last_time = std::max(m_last_time, row.time);
    return index;
}

void CampaignTrends::addSweep(QVector<CampaignTrendRow> &rows)
{
    // Rows left waiting from before must not mix with this sweep; the flush at the end counts it
    // in without waiting for a next row.
    flush();
    for (const CampaignTrendRow &row : std::as_const(rows))
        add(row);
    flush();
}

void CampaignTrends::flush()
{
    if (m_pending.isEmpty())
        return;
    m_lifetime.addSweep(m_pending);
    m_latest.insert(m_pending.first().pixel, best(m_pending));
    m_pending.clear();
}

CampaignTrendRow CampaignTrends::best(const QVector<CampaignTrendRow> &rows)
{
    // Needs at least one row. A row without Pmax loses to one that has it, equal values keep the
    // earlier row, and with no Pmax at all the first row is returned.
    const CampaignTrendRow *chosen = &rows.first();
    for (const CampaignTrendRow &row : rows) {
        if (row.figures.pmax && (!chosen->figures.pmax || *row.figures.pmax > *chosen->figures.pmax))
            chosen = &row;
    }
    return *chosen;
}

QMap<int, CampaignTrendRow> CampaignTrends::latest() const
{
    QMap<int, CampaignTrendRow> out = m_latest;
    if (!m_pending.isEmpty())
        out.insert(m_pending.first().pixel, best(m_pending));
    return out;
}

CampaignLifetime CampaignTrends::lifetime() const
{
    if (m_pending.isEmpty())
        return m_lifetime;
    // Works on copies: the waiting rows stay in m_pending, so the later flush counts them once.
    CampaignLifetime with_pending = m_lifetime;
    QVector<CampaignTrendRow> rows = m_pending;
    with_pending.addSweep(rows);
    return with_pending;
}
