// The files of a stability campaign, all in its folder and all append-only,
// each line handed to the operating system as it is made:
//   LABEL Campaign.ini            the settings record, ANALYSIS and CAMPAIGN
//   Settings/LABEL Settings.csv   as a normal save writes it
//   LABEL Trends.csv              one line per pixel and sweep direction per round
//   LABEL Pixel N Tracking.csv    one line per tracker reading
//   Sweeps/LABEL Pixel N Round K.csv   each sweep in the data-file format
//   LABEL Events.csv              start, resume, outages, the end and why
//   LABEL Lifetimes.csv           the lifetimes, rewritten whole after every round
//   LABEL Report.pdf              the report (written by the front ends)
// Creating a campaign refuses a folder that holds one already, lies inside
// one, or cannot hold the longest names the campaign will make; resuming
// reads back where it had got to and cuts a line torn by a crash, leaving
// every complete line as it was. Whatever is read is read as regular files
// only and within bounds (a link to a device or a pipe under a campaign
// file's name is refused). Used on the campaign's thread only.
#pragma once

#include "models/CampaignSettings.h"
#include "models/CampaignTrendRow.h"
#include "util/AppendFile.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CampaignFiles
{
public:
    static QString settingsFileName(const QString &label);  // "LABEL Campaign.ini"
    static QString trendsFileName(const QString &label);    // "LABEL Trends.csv"
    static QString eventsFileName(const QString &label);    // "LABEL Events.csv"
    static QString lifetimesFileName(const QString &label); // "LABEL Lifetimes.csv"
    static QString reportFileName(const QString &label);    // "LABEL Report.pdf"
    static QString trackingFileName(const QString &label, int pixel);
    static QString sweepFileName(const QString &label, int pixel, int round);
    static const char *const kSweepsFolder;                 // "Sweeps"
    static QStringList trackingHeadings();                  // Time (s),V (V),I (A),P (W)
    static QStringList eventHeadings();                     // Time (s),Timestamp,Event

    // What the run history knows a campaign by: its folder, absolute and clean.
    static QString campaignId(const QString &folder);
    // The settings file, "Settings/LABEL Settings.csv", in `folder`.
    static QString settingsCsvPath(const QString &folder, const QString &label);

    // The labels of the campaigns in a folder (from their INI files).
    static QStringList campaignLabels(const QString &folder);
    // Why a new campaign cannot go into `folder` with `label`, or empty. A
    // missing folder is fine when its parent exists (it is made).
    static QString folderProblem(const QString &folder, const QString &label);
    // Why the names the campaign can make (up to pixel kLongestPixel and
    // round kLongestRound) do not fit the folder's file system, or empty.
    static QString namesProblem(const QString &folder, const QString &label);
    static constexpr int kLongestPixel = 12;
    static constexpr int kLongestRound = 999999;
    // The longest limit on a campaign's INI file, and on a line of its
    // trends file, read back.
    static constexpr qint64 kMaxSettingsBytes = 1 << 20;
    static constexpr qint64 kMaxTrendsLineBytes = 4096;

    // A campaign as its folder keeps it.
    struct Stored
    {
        QString label;
        SettingsRecord record;      // the five sections; address as stored
        SettingsSection analysis;   // pixel_area, irradiance
        CampaignSettings settings;
        QDateTime started;          // first start, wall clock
        QString problem;            // why it cannot be read; empty when it can
        // Each stored value taken otherwise than it was written (held to a
        // panel's range, rounded, a pixel the switching does not offer or
        // named twice), one line each, as mireth-cli measure names them.
        QStringList changes;
    };
    static Stored load(const QString &folder);

    // Where a resumed campaign had got to.
    struct Progress
    {
        double last_time = 0.0;       // s: the latest time in any of its files
        double last_point = 0.0;      // s: the last trends or tracking point measured
        QDateTime last_sweep_written; // wall clock: the newest round's sweep files' last point
        int last_round = 0;           // the newest round begun; 0 before any
        QStringList cut_files;        // files whose torn last line was cut
        int damaged_lines = 0;        // trends lines that could not be read
    };

    // A campaign's trends read without changing anything (a campaign
    // under way may be appending to them): handed back a sweep at a time,
    // one pixel's rows of one round, in file order.
    using SweepSink = std::function<void(QVector<CampaignTrendRow> &rows)>;
    struct TrendsRead
    {
        double last_time = 0.0;
        int last_round = 0;
        int damaged_lines = 0;  // lines that are not trends rows, besides the heading
        QString error;          // the file cannot be read
    };
    static TrendsRead readTrends(const QString &folder, const QString &label, const SweepSink &sink);
    // The time on the last complete line of a campaign file (its first
    // field), read from the file's end only; none for a heading or no file.
    static std::optional<double> lastLineTime(const QString &path);

    CampaignFiles(const QString &folder, const QString &label);
    ~CampaignFiles();

    QString folder() const { return m_folder; }
    QString label() const { return m_label; }
    QString path(const QString &name) const;

    // A new campaign: its INI file (`record` with ANALYSIS and CAMPAIGN
    // sections), the settings file and the headed trends and events files.
    bool create(const SettingsRecord &record);
    // An existing campaign: cuts torn lines, hands its trends back as
    // readTrends does and says where it had got to.
    bool resume(const SweepSink &sink, Progress &progress);

    // A folder from before the light and duty columns keeps its layout.
    bool appendTrend(const CampaignTrendRow &row);
    // Replaces the lifetimes file whole: a crash leaves the old one or the new.
    bool writeLifetimes(const QByteArray &text);
    // `stamp`: the wall-clock time of `time`. Tried also after another file
    // failed, so that the events file can still tell the end and why.
    bool appendEvent(double time, const QDateTime &stamp, const QString &text);
    // The tracking file of `pixel` stays open until endTracking().
    bool beginTracking(int pixel);
    bool appendTracking(double time, double voltage, double current, double power);
    void endTracking();
    // A sweep's data file: the heading now, a line per point, closed at its end.
    bool beginSweep(int pixel, int round, const QStringList &headings);
    bool appendSweepPoint(const QVector<double> &values);
    // The file of the sweep begun last; empty before any.
    QString sweepPath() const { return m_sweep_path; }
    void endSweep();
    void close();

    // The first write that failed; empty while all went well.
    QString errorString() const { return m_error; }
    bool failed() const { return !m_error.isEmpty(); }

    // Times in the files are rounded to the microsecond.
    static double fileTime(double seconds);
    // Fields as one CSV line of the data-file layout, without its line end.
    static QByteArray csvLine(const QStringList &fields);

private:
    bool openHeaded(AppendFile &file, const QStringList &headings);
    // False, with the failure, when `name` is there and is not a regular file.
    bool regularOrAbsent(const QString &name);
    bool write(AppendFile &file, const QByteArray &line);
    bool fail(const QString &error);

    QString m_folder;
    QString m_label;
    std::unique_ptr<AppendFile> m_trends;
    std::unique_ptr<AppendFile> m_events;
    std::unique_ptr<AppendFile> m_tracking;
    std::unique_ptr<AppendFile> m_sweep;
    QString m_sweep_path;
    QString m_error;
    int m_trend_columns = 0;  // of the trends file's heading
};
