// A campaign against the simulated instrument in-process: the simulator on
// a loopback address of the test's own (its pseudo-terminal linked into a
// temporary folder), the campaign on a thread of its own, and everything its
// callbacks report kept for the test.
#pragma once

#include "InProcessSim.h"
#include "SmuSimulator.h"

#include "models/Campaign.h"
#include "models/CampaignFiles.h"
#include "models/CampaignLifetime.h"
#include "models/IVMeasurement.h"
#include "util/FileFunctions.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CampaignRig
{
public:
    // Generous: a loaded machine runs several suites at once.
    static constexpr int kEndTimeoutMs = 120000;

    explicit CampaignRig(const QString &address)
    {
        options.address = address;
        options.udp = false;
        options.tcp = false;
        options.pty_link = dir.filePath(QStringLiteral("smu"));
    }
    ~CampaignRig()
    {
        if (campaign)
            campaign->setStop();
        if (runner.joinable())
            runner.join();
    }

    bool startSim()
    {
        sim = startInProcessSim(options);
        return sim != nullptr;
    }
    // Over serial the stable link; over TCP the address.
    QString address() const { return options.tcp ? options.address : options.pty_link; }
    QString folder() const { return dir.filePath(QStringLiteral("campaign")); }

    // A sweep of 0 V to 1.05 V in 10 mV steps (or `step`) on the 2 mA
    // range, through the board.
    SettingsRecord record(const IntList &pixels, bool hysteresis = false, double step = 0.01) const
    {
        SettingsRecord r = SettingsRecord::firstRun();
        const auto set = [&r](const char *section, const char *key, const SettingValue &value) {
            SettingsSection s = r.section(QLatin1String(section));
            s.set(QLatin1String(key), value);
            r.setSection(QLatin1String(section), s);
        };
        set("SYSTEM", "address", address());
        set("SYSTEM", "i_range", 3);
        set("MEASUREMENT", "start_v", 0.0);
        set("MEASUREMENT", "end_v", 1.05);
        set("MEASUREMENT", "inc_v", step);
        set("MEASUREMENT", "hysteresis", hysteresis ? 1 : 0);
        set("DEVICE", "switching", 0);
        set("DEVICE", "pixel_list", pixels);
        set("SAVING", "save_directory", folder());
        set("SAVING", "device_name", QStringLiteral("Cell"));
        return r;
    }

    // One pixel switched by hand, without the board: a round is one short sweep.
    SettingsRecord byHand(double step = 0.25, double end_v = 1.05) const
    {
        SettingsRecord r = record({1}, false, step);
        SettingsSection measurement = r.section(QStringLiteral("MEASUREMENT"));
        measurement.set(QStringLiteral("end_v"), end_v);
        r.setSection(QStringLiteral("MEASUREMENT"), measurement);
        SettingsSection device = r.section(QStringLiteral("DEVICE"));
        device.set(QStringLiteral("switching"), 1);
        r.setSection(QStringLiteral("DEVICE"), device);
        return r;
    }

    // The activity the campaign reports last.
    CampaignStatus::Activity activity()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses.isEmpty() ? CampaignStatus::Activity::Starting : statuses.last().activity;
    }

    // Starts the campaign on its thread; false when it is refused.
    bool start(const SettingsRecord &run, const CampaignSettings &settings)
    {
        campaign = std::make_unique<Campaign>(engine, run, FileFunctions::analysisDefaults(), settings);
        const QString problem = campaign->problem();
        if (!problem.isEmpty()) {
            qWarning("campaign refused: %s", qPrintable(problem));
            return false;
        }
        Campaign::Callbacks callbacks;
        callbacks.message_callback = [this](const QString &text, bool) {
            std::lock_guard<std::mutex> lock(mutex);
            messages << text;
        };
        callbacks.status_callback = [this](const CampaignStatus &status) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses << status;
            if (on_status)
                on_status(status);
        };
        callbacks.data_callback = [this](const PointLists &points) {
            if (on_points)
                on_points(points);
        };
        callbacks.trend_callback = [this](const CampaignTrendRow &row) {
            std::lock_guard<std::mutex> lock(mutex);
            rows << row;
        };
        callbacks.tracking_callback = [this](const CampaignReading &reading) {
            std::lock_guard<std::mutex> lock(mutex);
            readings << reading;
        };
        callbacks.round_callback = [this](const CampaignRound &round) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                rounds << round;
            }
            if (on_round)
                on_round(round);
        };
        runner = std::thread([this, callbacks] {
            sim_time_at_start = sim->elapsed();
            outcome = campaign->start(callbacks);
            ended = true;
        });
        return true;
    }

    bool waitForEnd(int timeout_ms = kEndTimeoutMs)
    {
        if (!QTest::qWaitFor([this] { return ended.load(); }, timeout_ms))
            return false;
        runner.join();
        return true;
    }
    // Waits until `done` holds (checked with the collected reports locked).
    bool waitFor(const std::function<bool()> &done, int timeout_ms = kEndTimeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return done() || ended.load();
            },
            timeout_ms)
               && !ended.load();
    }

    QByteArray file(const QString &name) const
    {
        QFile f(QDir(folder()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The trends file's rows and the lifetimes from them, read as the
    // window and a resume read them.
    QVector<CampaignTrendRow> fileRows() const
    {
        QVector<CampaignTrendRow> out;
        CampaignFiles::readTrends(folder(), QStringLiteral("Cell"), [&](QVector<CampaignTrendRow> &rows) { out << rows; });
        return out;
    }
    CampaignLifetime fileLifetime() const
    {
        CampaignLifetime lifetime;
        CampaignFiles::readTrends(folder(), QStringLiteral("Cell"),
                                  [&](QVector<CampaignTrendRow> &rows) { lifetime.addSweep(rows); });
        return lifetime;
    }

    QTemporaryDir dir;
    smusim::SimOptions options;
    std::unique_ptr<smusim::SmuSimulator> sim;
    IVMeasurement engine;
    std::unique_ptr<Campaign> campaign;
    std::thread runner;
    std::atomic<bool> ended{false};
    Campaign::Outcome outcome;
    double sim_time_at_start = 0.0;

    // Reports, guarded by `mutex`.
    std::mutex mutex;
    QStringList messages;
    QVector<CampaignStatus> statuses;
    QVector<CampaignTrendRow> rows;
    QVector<CampaignReading> readings;
    QVector<CampaignRound> rounds;
    // Called on the campaign's thread as reports come.
    std::function<void(const CampaignStatus &)> on_status;
    std::function<void(const PointLists &)> on_points;
    std::function<void(const CampaignRound &)> on_round;
};
