/*
 * Keeps the measuring order in a vector, since the map sorts by pixel number.
 */
#include "models/ResultRecord.h"

void ResultRecord::set(int pixel, const PointLists &lists)
{
    if (!m_lists.contains(pixel))
        m_pixels << pixel;
    m_lists.insert(pixel, lists);
}

bool ResultRecord::operator==(const ResultRecord &other) const
{
    // The same pixels measured in another order are unequal.
    return m_pixels == other.m_pixels && m_lists == other.m_lists;
}
