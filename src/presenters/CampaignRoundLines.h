// The round of a running campaign that the main window's results table
// shows: the lines of the latest round, from its sweeps as they end or as
// read back from the campaign's folder after a resume.
#pragma once

#include "models/CampaignTrendRow.h"
#include "views/ResultsTableView.h"

#include <QVector>

class CampaignRoundLines
{
public:
    void clear();
    // A round begins: its lines start empty.
    void begin(int round);
    // A sweep's row; false when it belongs to an earlier round than the one shown.
    bool add(const CampaignTrendRow &row);

    int round() const { return m_round; }
    const QVector<ResultsTableView::Line> &lines() const { return m_lines; }

private:
    int m_round = 0;
    QVector<ResultsTableView::Line> m_lines;
};
