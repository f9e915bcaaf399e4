// bench-mppt: the campaign's maximum power point tracking efficiency against
// the simulator (noise on, instant readings over a pseudo-terminal): the
// energy delivered at the tracked points divided by the energy at the true
// maximum over the same readings, which the simulator logs with each one.
//
//   static:  constant light for 600 readings, one a second (10 minutes)
//   dynamic: the light steps 1 -> 0.5 -> 1 every 60 readings; also how many
//            readings after each step until the power stays within 1 % of
//            the new maximum
//
//   bench-mppt [--scale F] [--pixel N]
//
// --scale F divides every time by F (the sample time, the light's steps), so
// that F = 10 runs the same readings in a tenth of the time; the default 1
// runs them as a lab would.
#include "SmuSimulator.h"

#include "models/Campaign.h"
#include "models/IVMeasurement.h"
#include "util/FileFunctions.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const char *kSimAddress = "127.0.0.241";
constexpr int kReadings = 600;
constexpr double kSample = 1.0;         // s between readings
constexpr double kStepEvery = 60.0;     // s between light steps
constexpr double kFloorStatic = 0.997;
constexpr double kFloorDynamic = 0.990;
constexpr int kRecoveryReadings = 10;

SettingsRecord settings(const QString &address, int pixel, const QString &folder)
{
    SettingsRecord record = SettingsRecord::firstRun();
    const auto set = [&record](const char *section, const char *key, const SettingValue &value) {
        SettingsSection s = record.section(QLatin1String(section));
        s.set(QLatin1String(key), value);
        record.setSection(QLatin1String(section), s);
    };
    // A lab's sweep: 0 V to 1.1 V in 0.1 V steps, auto-ranging.
    set("SYSTEM", "address", address);
    set("MEASUREMENT", "end_v", 1.1);
    set("MEASUREMENT", "inc_v", 0.1);
    set("DEVICE", "pixel_list", IntList{pixel});
    set("SAVING", "save_directory", folder);
    set("SAVING", "device_name", QStringLiteral("Bench"));
    return record;
}

struct Result
{
    int readings = 0;
    double efficiency = 0.0;
    int slowest_recovery = 0;  // -1 without steps
    double seconds = 0.0;
};

Result run(int pixel, bool dynamic, double scale, QTextStream &cout)
{
    Result result;
    QTemporaryDir dir;
    smusim::SimOptions options;
    options.address = QString::fromLatin1(kSimAddress);
    options.udp = false;
    options.tcp = false;
    options.pty_link = dir.filePath(QStringLiteral("smu"));
    if (dynamic) {
        // Long enough for the first round and the readings after it.
        for (int k = 0; k * kStepEvery < kReadings * kSample + 120.0; ++k)
            options.irradiance.append({k * kStepEvery / scale, k % 2 == 0 ? 1.0 : 0.5});
    }
    smusim::SmuSimulator sim(options);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return result;
    }

    IVMeasurement engine;
    CampaignSettings campaign_settings;
    campaign_settings.every = 1.0e6;
    campaign_settings.dwell = 1.0e6;
    campaign_settings.sample = kSample / scale;
    Campaign campaign(engine, settings(options.pty_link, pixel, dir.filePath(QStringLiteral("campaign"))),
                      FileFunctions::analysisDefaults(), campaign_settings);
    const QString problem = campaign.problem();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "campaign: %s\n", qPrintable(problem));
        return result;
    }
    std::atomic<int> tracked{0};
    std::atomic<int> first_command{-1};
    Campaign::Callbacks callbacks;
    callbacks.tracking_callback = [&](const CampaignReading &) {
        if (++tracked >= kReadings)
            campaign.setStop();
    };
    callbacks.status_callback = [&](const CampaignStatus &status) {
        if (status.activity == CampaignStatus::Activity::Tracking && first_command < 0)
            first_command = sim.commandCount();
    };
    const double started = smusim::CommandLog::now();
    campaign.start(callbacks);
    result.seconds = smusim::CommandLog::now() - started;

    // The tracker's readings: those of the routed pixel from the hold on.
    const QVector<smusim::LoggedCommand> log = sim.commandLog();
    QVector<smusim::LoggedCommand> readings;
    for (int i = std::max(0, first_command.load()); i < log.size(); ++i) {
        if (log[i].cmd.startsWith(QLatin1String("smu1 oneshot ")) && log[i].mpp)
            readings << log[i];
    }
    const auto delivered = [](const smusim::LoggedCommand &entry) {
        const QList<QByteArray> parts = entry.reply.trimmed().mid(1).chopped(1).split(',');
        return parts.size() == 2 ? -parts[0].toDouble() * parts[1].toDouble() : 0.0;
    };
    double energy = 0.0;
    double best = 0.0;
    for (const auto &entry : readings) {
        energy += delivered(entry);
        best += entry.mpp->power;
    }
    result.readings = readings.size();
    result.efficiency = best > 0.0 ? energy / best : 0.0;
    result.slowest_recovery = dynamic ? 0 : -1;

    if (dynamic) {
        const double origin = sim.options().clock_origin;
        for (int s = 1; s < options.irradiance.size(); ++s) {
            const double at = options.irradiance[s].first;
            const double next = s + 1 < options.irradiance.size() ? options.irradiance[s + 1].first : 1e300;
            int first = 0;
            while (first < readings.size() && readings[first].t - origin < at)
                ++first;
            if (first == 0 || first >= readings.size())
                continue;
            int settled = first;
            for (int k = first; k < readings.size() && readings[k].t - origin < next; ++k) {
                if (delivered(readings[k]) < 0.99 * readings[k].mpp->power)
                    settled = k + 1;
            }
            result.slowest_recovery = std::max(result.slowest_recovery, settled - first);
        }
    }
    cout << QStringLiteral("  %1 (pixel %2): %3 readings, efficiency %4 %")
                .arg(dynamic ? "dynamic" : "static ")
                .arg(pixel)
                .arg(result.readings)
                .arg(result.efficiency * 100.0, 0, 'f', 3);
    if (dynamic)
        cout << QStringLiteral(", slowest recovery %1 readings").arg(result.slowest_recovery);
    cout << QStringLiteral(" (%1 s)\n").arg(result.seconds, 0, 'f', 1);
    cout.flush();
    return result;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Never reach real ports or the network.
    if (qEnvironmentVariableIsEmpty("MIRETH_BROADCAST_ADDRESS"))
        qputenv("MIRETH_BROADCAST_ADDRESS", "127.0.0.1");
    qputenv("MIRETH_SERIAL_PORTS", "");
    QCoreApplication app(argc, argv);

    double scale = 1.0;
    int pixel = 1;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool ok = i + 1 < arguments.size();
        if (ok && arguments[i] == QLatin1String("--scale"))
            scale = arguments[++i].toDouble(&ok);
        else if (ok && arguments[i] == QLatin1String("--pixel"))
            pixel = arguments[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || !(scale > 0.0) || pixel < 1 || pixel > 12) {
            std::fputs("Usage: bench-mppt [--scale F] [--pixel N]\n", stderr);
            return 2;
        }
    }

    QTextStream cout(stdout);
    cout << QStringLiteral("Tracking efficiency, %1 readings %2 s apart%3:\n")
                .arg(kReadings)
                .arg(kSample / scale)
                .arg(scale != 1.0 ? QStringLiteral(" (times divided by %1)").arg(scale) : QString());
    cout.flush();
    const Result still = run(pixel, false, scale, cout);
    const Result stepping = run(pixel, true, scale, cout);
    const bool pass = still.efficiency >= kFloorStatic && stepping.efficiency >= kFloorDynamic
                      && stepping.slowest_recovery <= kRecoveryReadings && still.readings >= kReadings
                      && stepping.readings >= kReadings;
    cout << QStringLiteral("Floors: static %1 %, dynamic %2 %, within 1 % in %3 readings: %4\n")
                .arg(kFloorStatic * 100.0)
                .arg(kFloorDynamic * 100.0)
                .arg(kRecoveryReadings)
                .arg(pass ? QStringLiteral("met") : QStringLiteral("NOT MET"));
    return pass ? 0 : 1;
}
