/*
 * Scales each pixel's figures by the light that the reference cell saw in the same round. Rows of
 * the reference pixel refresh the stored round, light and irradiance; rows of other pixels only
 * read them, so the reference has to be fed first in its round. The first usable reference current
 * and each direction's first positive normalised Pmax stay fixed as denominators, which makes the
 * order of rounds matter too.
 */
#include "models/CampaignLight.h"

#include <cmath>

CampaignLight::CampaignLight(int reference, std::optional<double> reference_isc)
    : m_reference(reference), m_calibration(reference_isc)
{
}

void CampaignLight::addSweep(QVector<CampaignTrendRow> &rows)
{
    if (m_reference <= 0 || rows.isEmpty())
        return;
    // The first row speaks for all: the rows must share one pixel and one round.
    const int pixel = rows.first().pixel;
    const int round = rows.first().round;
    if (pixel == m_reference) {
        // The round's reference current: the mean of its directions'.
        double sum = 0.0;
        int count = 0;
        for (const CampaignTrendRow &row : std::as_const(rows)) {
            // Leaving out zero and non-finite currents keeps the mean, and so m_first_isc, from
            // being zero.
            if (row.figures.isc && std::isfinite(*row.figures.isc) && *row.figures.isc != 0.0) {
                sum += std::fabs(*row.figures.isc);
                ++count;
            }
        }
        m_round = round;
        // Cleared first, so that a failed reference sweep cannot pass off the previous round's
        // light as this one's.
        m_light.reset();
        m_irradiance.reset();
        if (count > 0) {
            const double isc = sum / count;
            if (!m_first_isc)
                m_first_isc = isc;
            // With a first current of 0.020 A, 0.019 A now gives a light of 0.95.
            m_light = isc / *m_first_isc;
            if (m_calibration && *m_calibration != 0.0)
                m_irradiance = kCalibrationIrradiance * isc / std::fabs(*m_calibration);
        }
        for (CampaignTrendRow &row : rows) {
            row.light = m_light;
            row.irradiance = m_irradiance;
        }
        return;
    }
    // Only the light of the pixel's own round counts: a round whose
    // reference gave none leaves its figures as measured only.
    const bool known = m_round == round && m_light;
    for (CampaignTrendRow &row : rows) {
        row.light = known ? m_light : std::nullopt;
        row.irradiance = known ? m_irradiance : std::nullopt;
        row.normalised_pmax.reset();
        row.normalised_isc.reset();
        row.relative_normalised_pmax.reset();
        // Written as a negated comparison so that a NaN light is refused too.
        if (!known || !(*m_light >= kLeastLight))
            continue;
        if (row.figures.isc)
            row.normalised_isc = *row.figures.isc / *m_light;
        const QPair<int, int> key{pixel, row.sweep == FiguresOfMerit::Sweep::Forward ? 0 : 1};
        if (row.figures.pmax) {
            row.normalised_pmax = *row.figures.pmax / *m_light;
            if (*row.normalised_pmax > 0.0 && !m_first_normalised.contains(key))
                m_first_normalised.insert(key, *row.normalised_pmax);
        }
        // Once a first value exists, a missing Pmax counts as 0 and not as a gap.
        if (m_first_normalised.contains(key))
            row.relative_normalised_pmax = row.normalised_pmax.value_or(0.0) / m_first_normalised.value(key);
    }
}
