// bench-campaign-memory: a campaign of twelve pixels, switched through the
// board, run as fast as the simulator allows (tracker sample time 0, each
// pixel tracked for kDwell in turn, a round of sweeps every kEvery, each
// round handed to the run history's writer as the campaign command does) for
// 200,000 tracker readings, so that growth from any of them would show. Reports the resident
// memory after the first 10,000 readings and at the end (they must differ by
// less than 5 MiB: nothing grows with the campaign's length), and the
// campaign's own time per reading over the link's floor (under 1 ms), the
// floor being the same reading sent in a bare loop on one handle, measured
// before and after the campaign. Medians decide: on a machine busy with
// other work the means carry its pauses too (both are shown).
//
//   bench-campaign-memory [--readings N] [--first N]
//
// smu-sim runs as a process of its own on a pseudo-terminal, so that its
// command log is not counted.
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/SavedRun.h"
#include "models/Campaign.h"
#include "models/IVMeasurement.h"
#include "util/FileFunctions.h"
#include "vantrel/Device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kReadings = 200000;
constexpr int kFirst = 10000;
constexpr int kFloorReadings = 5000;
constexpr double kMaxGrowthMiB = 5.0;
constexpr double kMaxOverheadMs = 1.0;
constexpr int kStartTimeoutMs = 30000;
constexpr int kPixels = 12;
// A round sweeps the twelve pixels in about 40 s (each pixel's outputs are
// set up and settle for a second); the rest of the time is tracking.
constexpr double kEvery = 60.0;  // s between rounds
constexpr double kDwell = 0.5;   // s each pixel is tracked in turn
constexpr int kHistoryWaitMs = 60000;

double residentMiB()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters {};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0.0;
    return counters.WorkingSetSize / (1024.0 * 1024.0);
#else
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * ::sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0) : 0.0;
#endif
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times between readings, counted in bins of fixed width: memory of its
// own that does not grow while the campaign runs.
class Histogram
{
public:
    void add(double seconds)
    {
        const int bin = std::clamp(static_cast<int>(seconds / kWidth), 0, kBins - 1);
        ++m_counts[bin];
        ++m_total;
    }
    double median() const
    {
        long long seen = 0;
        for (int bin = 0; bin < kBins; ++bin) {
            seen += m_counts[bin];
            if (2 * seen >= m_total)
                return (bin + 0.5) * kWidth;
        }
        return kBins * kWidth;
    }

private:
    static constexpr int kBins = 5000;
    static constexpr double kWidth = 10e-6;  // s
    long long m_counts[kBins] = {};
    long long m_total = 0;
};

// The link's own time per reading: "oneshot" at the tracker's voltages in a
// bare loop on one handle.
QVector<double> floorTimes(const QString &address)
{
    QVector<double> times;
    vantrel::Device SMU(address, 0);
    SMU["smu1"]["set"]["range"](1, vantrel::CallOptions::noResponse());
    for (int k = 0; k < kFloorReadings; ++k) {
        const double t0 = now();
        SMU["smu1"]["oneshot"](0.85 + 1e-3 * (k % 7));
        times << now() - t0;
    }
    return times;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Never reach real ports or the network.
    if (qEnvironmentVariableIsEmpty("MIRETH_BROADCAST_ADDRESS"))
        qputenv("MIRETH_BROADCAST_ADDRESS", "127.0.0.1");
    QCoreApplication app(argc, argv);

    int readings = kReadings;
    int first = kFirst;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool ok = i + 1 < arguments.size();
        if (ok && arguments[i] == QLatin1String("--readings"))
            readings = arguments[++i].toInt(&ok);
        else if (ok && arguments[i] == QLatin1String("--first"))
            first = arguments[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || first < 1 || readings <= first) {
            std::fputs("Usage: bench-campaign-memory [--readings N] [--first N]\n", stderr);
            return 2;
        }
    }

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("smu"));
    qputenv("MIRETH_SERIAL_PORTS", link.toLocal8Bit());
    QProcess sim;
    sim.start(QStringLiteral(MIRETH_BIN_DIR "/smu-sim"),
              {QStringLiteral("--address"), QStringLiteral("127.0.0.79"), QStringLiteral("--no-tcp"),
               QStringLiteral("--no-udp"), QStringLiteral("--pty-link"), link});
    QByteArray ready;
    QElapsedTimer clock;
    clock.start();
    while (!ready.contains("ready") && clock.elapsed() < kStartTimeoutMs && sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(200);
        ready += sim.readAllStandardOutput();
    }
    if (!ready.contains("ready")) {
        std::fprintf(stderr, "smu-sim did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }

    QTextStream cout(stdout);
    QVector<double> floor = floorTimes(link);

    SettingsRecord record = SettingsRecord::firstRun();
    const auto set = [&record](const char *section, const char *key, const SettingValue &value) {
        SettingsSection s = record.section(QLatin1String(section));
        s.set(QLatin1String(key), value);
        record.setSection(QLatin1String(section), s);
    };
    set("SYSTEM", "address", link);
    set("SYSTEM", "i_range", 1);  // the highest: no pixel reaches compliance
    set("SYSTEM", "osr", 0);      // the fewest samples per reading: as fast as the link allows
    set("MEASUREMENT", "end_v", 1.1);
    set("MEASUREMENT", "inc_v", 0.05);
    IntList pixels;
    for (int pixel = 1; pixel <= kPixels; ++pixel)
        pixels << pixel;
    set("DEVICE", "pixel_list", pixels);
    set("DEVICE", "switching", 0);  // automated, through the board
    set("SAVING", "save_directory", dir.filePath(QStringLiteral("campaign")));
    set("SAVING", "device_name", QStringLiteral("Bench"));
    CampaignSettings settings;
    settings.every = kEvery;
    settings.dwell = kDwell;
    settings.sample = 0.0;
    const QString history_path = dir.filePath(QStringLiteral("history/Runs.sqlite"));
    HistoryWriter history(HistoryLocation::local(history_path), history_path);

    IVMeasurement engine;
    Campaign campaign(engine, record, FileFunctions::analysisDefaults(), settings);
    const QString problem = campaign.problem();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "campaign: %s\n", qPrintable(problem));
        return 1;
    }
    int count = 0;
    double at_first = 0.0;
    double rss_first = 0.0;
    double last = 0.0;
    Histogram gaps;  // between readings, from the first mark on
    int rounds = 0;
    Campaign::Callbacks callbacks;
    callbacks.message_callback = [](const QString &text, bool error) {
        if (error)
            std::fprintf(stderr, "campaign: %s\n", qPrintable(text));
    };
    callbacks.round_callback = [&history, &rounds](const CampaignRound &round) {
        ++rounds;
        history.submit(SavedRun::campaignRound(round));
    };
    callbacks.tracking_callback = [&](const CampaignReading &) {
        const double t = now();
        ++count;
        if (count > first)
            gaps.add(t - last);
        last = t;
        if (count == first) {
            at_first = t;
            rss_first = residentMiB();
            cout << QStringLiteral("  after %1 readings: resident %2 MiB\n").arg(first).arg(rss_first, 0, 'f', 2);
            cout.flush();
        }
        if (count == readings)
            campaign.setStop();
    };
    const Campaign::Outcome outcome = campaign.start(callbacks);
    const double at_end = last;
    const bool recorded_all = history.waitIdle(kHistoryWaitMs);
    const double rss_end = residentMiB();
    HistoryStore store(HistoryLocation::local(history_path));
    const qint64 in_history = store.open() ? store.count(HistoryFilter()) : -1;
    floor += floorTimes(link);
    sim.terminate();
    sim.waitForFinished(kStartTimeoutMs);

    const double per_reading = (at_end - at_first) / std::max(1, count - first);
    double floor_mean = 0.0;
    for (double t : floor)
        floor_mean += t;
    floor_mean /= std::max<int>(1, floor.size());
    const double overhead_ms = (gaps.median() - median(floor)) * 1e3;
    const double overhead_mean_ms = (per_reading - floor_mean) * 1e3;
    const double growth = rss_end - rss_first;
    cout << QStringLiteral("  after %1 readings: resident %2 MiB (%3 MiB more)\n")
                .arg(count)
                .arg(rss_end, 0, 'f', 2)
                .arg(growth, 0, 'f', 2);
    cout << QStringLiteral("  per reading, median (mean): campaign %1 ms (%2 ms), link floor %3 ms (%4 ms): "
                           "%5 ms (%6 ms) the campaign's own\n")
                .arg(gaps.median() * 1e3, 0, 'f', 3)
                .arg(per_reading * 1e3, 0, 'f', 3)
                .arg(median(floor) * 1e3, 0, 'f', 3)
                .arg(floor_mean * 1e3, 0, 'f', 3)
                .arg(overhead_ms, 0, 'f', 3)
                .arg(overhead_mean_ms, 0, 'f', 3);
    cout << QStringLiteral("  %1 pixels, %2 rounds, %3 in the run history\n").arg(kPixels).arg(rounds).arg(in_history);
    cout << QStringLiteral("  ended: %1\n").arg(outcome.why);
    const bool pass = count >= readings && growth < kMaxGrowthMiB && overhead_ms < kMaxOverheadMs && recorded_all
                      && in_history == rounds && rounds > 1;
    cout << QStringLiteral("Limits: less than %1 MiB growth, less than %2 ms per reading: %3\n")
                .arg(kMaxGrowthMiB)
                .arg(kMaxOverheadMs)
                .arg(pass ? QStringLiteral("met") : QStringLiteral("NOT MET"));
    return pass ? 0 : 1;
}
