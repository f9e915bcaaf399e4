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

#include <functional>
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
    // `each_sweep` sees each sweep's rows as they are read.
    QString load(const QString &folder, const QString &label, const IntList &pixels,
                 const CampaignSettings &settings,
                 const std::function<void(const QVector<CampaignTrendRow> &)> &each_sweep = {});
    // After a resume: the tracking files' last minutes, and the gap from
    // the last trend point to `now` (s since the campaign's first start).
    void reloadTracking(const QString &folder, const QString &label, double now);
    // cm², of the campaign shown; the figures worked out from it say when
    // there is none.
    void setPixelArea(double area) { m_pixel_area = area; }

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
    int m_reference_pixel = 0;  // 0: none
    double m_pixel_area = 0.0;
    QTimer *m_table_timer;
    std::mutex m_mutex;
    QVector<CampaignReading> m_readings;  // under m_mutex
    bool m_posted = false;                // under m_mutex: a drain is on its way
};
