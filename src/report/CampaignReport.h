// A campaign's report, "LABEL Report.pdf": A4 pages a lab can publish from.
// Page 1: the conditions in the order of the consensus checklist, then the
// sweep, the tracker and the schedule. Page 2: the lifetimes (T95, T80,
// Ts95, Ts80, retained at 1000 h) and each pixel's time in each electrical
// state. Then one page per plot group: the maximum power against its first
// (at the first round's light with a reference cell) with the light level;
// Voc and the fill factor; the current. Plots are vector drawings by the
// plot library, each pixel in its colour from the screen and a line style
// and marker of its own for black-and-white prints. Written with Qt's PDF
// writer on the thread that owns the widgets (the window's, or mireth-cli's
// offscreen application); a few hundred milliseconds for a campaign of a
// thousand rounds of twelve pixels.
#pragma once

#include "report/CampaignReportData.h"

#include <QString>

class CampaignReport
{
public:
    // Pages: the conditions, the lifetimes, and the three plot groups.
    static constexpr int kPages = 5;

    // The report of the campaign in `folder`, to `path` (empty: LABEL
    // Report.pdf in the folder). Empty when written; otherwise why not.
    static QString write(const QString &folder, const QString &path = QString());
    static QString write(const CampaignReportData &data, const QString &path);
    // Where write() puts the report of the campaign in `folder` by default.
    static QString defaultPath(const QString &folder, const QString &label);
};
