/*
 * Collects the table lines of the latest round: a row of a later round empties them first, an
 * earlier round's is refused.
 */
#include "presenters/CampaignRoundLines.h"

void CampaignRoundLines::clear()
{
    begin(0);
}

void CampaignRoundLines::begin(int round)
{
    m_round = round;
    m_lines.clear();
}

bool CampaignRoundLines::add(const CampaignTrendRow &row)
{
    if (row.round < m_round)
        return false;
    if (row.round > m_round)
        begin(row.round);
    m_lines << ResultsTableView::Line{row.pixel, row.sweep, row.figures};
    return true;
}
