// What the campaign window shows of a campaign's results: the trend plot of
// the chosen figure, the tracking plot and the lifetime table, for a running
// campaign (rows and readings as they come) or one read back from its folder.
// Readings arrive from the campaign's thread, gathered under a lock so that
// readings as fast as the instrument answers cost one event per pass of the
// event loop; everything else runs on the GUI thread.
#pragma once

#include "models/CampaignHold.h"
#include "models/CampaignSettings.h"
#include "models/CampaignTrendRow.h"
#include "presenters/CampaignTrends.h"
#include "util/SettingsRecord.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

#include <mutex>

class CampaignView;
class QTimer;

class CampaignDisplay : public QObject
{
    Q_OBJECT
public:
    explicit CampaignDisplay(CampaignView *view, QObject *parent = nullptr);

    // Empty trends for a campaign that starts now.
    void reset(const IntList &pixels, const CampaignSettings &settings);
    // The trends stored in a campaign's folder; why they could not all be
    // read, or empty.
    QString load(const QString &folder, const QString &label, const IntList &pixels,
                 const CampaignSettings &settings);

    void addRow(const CampaignTrendRow &row);
    // Any thread.
    void addReading(const CampaignReading &reading);
    // Everything received drawn, at the campaign's end.
    void flush();

    const CampaignTrends &trends() const { return m_trends; }

private:
    void clear(const IntList &pixels, const CampaignSettings &settings);
    void drainReadings();
    void showFigure();
    void updateTable();
    QColor pixelColour(int pixel) const;

    CampaignView *m_view;
    CampaignTrends m_trends;
    IntList m_pixels;
    std::optional<double> m_until;
    QTimer *m_table_timer;
    std::mutex m_mutex;
    QVector<CampaignReading> m_readings;  // under m_mutex
    bool m_posted = false;                // under m_mutex: a drain is on its way
};
