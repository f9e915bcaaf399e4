// bench-engine-overhead: sweeps one pixel against the simulator (instant readings)
// over a pseudo-terminal and over TCP on loopback, with a fixed range and with
// auto-ranging, each with and without the run journal (every point appended
// as the main presenter does it), and prints per variant: steps, wall time,
// the time the protocol mandates (pauses, settle time, TCP idle timeouts) and
// the median overhead per step beyond it.
//
//   bench-engine-overhead [--rounds N]
//
// With several rounds the runs with and without the journal take turns, so
// that a change in the machine's load falls on both; the median is taken over
// the steps of all rounds, and the spread of the rounds' own medians shows
// the noise.
#include "SmuSimulator.h"

#include "models/IVMeasurement.h"
#include "util/RunJournal.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"
#include "vantrel/NativeSocket.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

const char *kSimAddress = "127.0.0.75";
constexpr double kStep = 0.01;
constexpr double kEnd = 1.0;

double now()
{
    // The simulator stamps its command log on the same monotonic clock.
    return smusim::CommandLog::now();
}

SettingsRecord settings(const QString &address, int range)
{
    SettingsRecord record = SettingsRecord::firstRun();
    const auto set = [&record](const QString &section, const QString &key, const SettingValue &value) {
        SettingsSection s = record.section(section);
        s.set(key, value);
        record.setSection(section, s);
    };
    set("SYSTEM", "address", address);
    set("SYSTEM", "i_range", range);
    set("MEASUREMENT", "start_v", 0.0);
    set("MEASUREMENT", "end_v", kEnd);
    set("MEASUREMENT", "inc_v", kStep);
    set("DEVICE", "switching", 1);
    set("DEVICE", "pixel_list", IntList{1});
    return record;
}

// What the protocol itself costs for the commands of one step.
double mandated(const QVector<smusim::LoggedCommand> &commands, bool tcp, double settle)
{
    double t = settle;
    for (const auto &c : commands) {
        t += vantrel::kDefaultSleep;
        if (c.cmd.contains(QStringLiteral(" set range ")))
            t += vantrel::kNoReplyPause;
        if (tcp)
            t += vantrel::kTcpTimeout;  // every TCP read ends after this much silence
    }
    return t;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One variant's runs: the overhead of every step and the time every
// journaled point took, over all rounds.
struct Figures
{
    int steps = 0;
    double wall = 0.0;
    double mandated = 0.0;
    QVector<double> overheads;
    QVector<double> round_medians;
    int syncs = 0;  // forced writes of the journal
    QVector<double> appends;  // s per journaled point
};

double maximum(const QVector<double> &values)
{
    return values.isEmpty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

double minimum(const QVector<double> &values)
{
    return values.isEmpty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// With a journal folder, every point is journaled before its mark, so the
// journal's cost lands inside the step it belongs to. Adds to `out`.
bool run(smusim::SmuSimulator &sim, const QString &address, bool tcp, int range, const QString &journal_folder,
         Figures *out)
{
    IVMeasurement engine;
    QVector<double> marks;  // one per data notification
    QVector<double> appends;  // time each point took to journal
    const SettingsRecord record = settings(address, range);
    RunJournal journal(journal_folder);
    if (!journal_folder.isEmpty() && !journal.open(record)) {
        std::fprintf(stderr, "journal: %s\n", qPrintable(journal.errorString()));
        return false;
    }
    sim.clearCommandLog();
    const double started = now();
    try {
        engine.measureRunner(record, {}, [&marks, &appends, &journal](const PointLists &points) {
            if (journal.isOpen()) {
                const double t0 = now();
                journal.appendLatest(1, points);
                appends << now() - t0;
            }
            marks << now();
        });
        journal.pixelDone();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "run failed: %s\n", e.what());
        return false;
    }
    const double ended = now();
    const QVector<smusim::LoggedCommand> log = sim.commandLog();

    // Step k spans from notification k-1 to k: the previous step's range
    // adjustment and this step's readings.
    QVector<double> overheads;
    double mandated_total = 0.0;
    for (int k = 1; k < marks.size(); ++k) {
        QVector<smusim::LoggedCommand> inside;
        for (const auto &c : log)
            if (c.t > marks[k - 1] && c.t <= marks[k])
                inside << c;
        const double m = mandated(inside, tcp, 0.0);
        mandated_total += m;
        overheads << (marks[k] - marks[k - 1]) - m;
    }
    out->steps += marks.size();
    out->wall += ended - started;
    out->mandated += mandated_total;
    out->overheads += overheads;
    out->round_medians << median(overheads);
    out->syncs += journal.isOpen() ? journal.syncCount() : 0;
    out->appends += appends;
    journal.remove();
    return true;
}

// Where a step's overhead goes: median times of the handle's pieces.
void breakdown(const QString &address, bool tcp, QTextStream &cout)
{
    constexpr int kRounds = 30;
    QVector<double> open_close, awaited, setting;
    const int port = tcp ? vantrel::kInstrumentPort : 0;
    for (int i = 0; i < kRounds; ++i) {
        double t0 = now();
        {
            vantrel::Device SMU(address, port);
        }
        open_close << now() - t0;
        vantrel::Device SMU(address, port);
        t0 = now();
        SMU["smu1"]["oneshot"](0.0);
        awaited << now() - t0 - vantrel::kDefaultSleep - (tcp ? vantrel::kTcpTimeout : 0.0);
        t0 = now();
        SMU["smu1"]["set"]["osr"](1, vantrel::CallOptions::noResponse());
        setting << now() - t0 - vantrel::kDefaultSleep - (tcp ? vantrel::kTcpTimeout : 0.0);
    }
    cout << QStringLiteral("  %1: open+close %2 ms, awaited exchange +%3 ms, setting +%4 ms (beyond pauses)\n")
                .arg(tcp ? "tcp" : "pty")
                .arg(median(open_close) * 1e3, 0, 'f', 3)
                .arg(median(awaited) * 1e3, 0, 'f', 3)
                .arg(median(setting) * 1e3, 0, 'f', 3);
    cout.flush();
}

// The TCP exchange in its pieces, on the socket itself: the connect, the
// round trip from the command to the reply's first byte, and how late the
// wait for the link's silence ends beyond kTcpTimeout.
void socketBreakdown(const QString &address, QTextStream &cout)
{
    constexpr int kRounds = 30;
    QVector<double> connect, first_byte, idle_late;
    for (int i = 0; i < kRounds; ++i) {
        double t0 = now();
        vantrel::NativeSocket socket(vantrel::NativeSocket::Type::Tcp);
        socket.connectTo(address, vantrel::kInstrumentPort, vantrel::kConnectTimeout);
        socket.setNoDelay();
        connect << now() - t0;
        t0 = now();
        socket.sendAll("smu1 oneshot 0.0");
        if (socket.waitReadable(vantrel::kReplyTimeout) != vantrel::NativeSocket::Wait::Ready)
            continue;
        first_byte << now() - t0;
        socket.receive(vantrel::kTcpBlock);
        t0 = now();
        socket.waitReadable(vantrel::kTcpTimeout);
        idle_late << now() - t0 - vantrel::kTcpTimeout;
    }
    cout << QStringLiteral("  tcp socket: connect %1 ms, command to first reply byte %2 ms, silence wait late by %3 ms\n")
                .arg(median(connect) * 1e3, 0, 'f', 3)
                .arg(median(first_byte) * 1e3, 0, 'f', 3)
                .arg(median(idle_late) * 1e3, 0, 'f', 3);
    cout.flush();
}

}  // namespace

int main(int argc, char *argv[])
{
    // Never reach real ports or the network.
    if (qEnvironmentVariableIsEmpty("MIRETH_BROADCAST_ADDRESS"))
        qputenv("MIRETH_BROADCAST_ADDRESS", "127.0.0.1");
    qputenv("MIRETH_SERIAL_PORTS", "");
    QCoreApplication app(argc, argv);

    int rounds = 1;
    const QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty()) {
        bool ok = arguments.size() == 2 && arguments.first() == QLatin1String("--rounds");
        if (ok)
            rounds = arguments.last().toInt(&ok);
        if (!ok || rounds < 1) {
            std::fputs("Usage: bench-engine-overhead [--rounds N]\n", stderr);
            return 2;
        }
    }

    QTemporaryDir dir;
    smusim::SimOptions options;
    options.address = QString::fromLatin1(kSimAddress);
    options.udp = false;
    options.sample_rate = 0.0;
    options.pty_link = dir.filePath("smu");
    smusim::SmuSimulator sim(options);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }

    // MIRETH_JOURNAL_DIR puts the journals on the disk to measure (the
    // profile folder's disk); by default a temporary folder.
    const QString journal_folder = qEnvironmentVariableIsEmpty("MIRETH_JOURNAL_DIR")
                                       ? dir.filePath("journals")
                                       : qEnvironmentVariable("MIRETH_JOURNAL_DIR");

    QTextStream cout(stdout);
    cout << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11\n")
                .arg("transport", -10).arg("ranging", -8).arg("journal", -8).arg("steps", 6).arg("wall s", 9)
                .arg("mandated s", 11).arg("median ms", 10).arg("rounds ms", 14).arg("max ms", 9).arg("syncs", 6)
                .arg("append us (median/max)", 24);
    int failures = 0;
    for (const bool tcp : {false, true}) {
        for (const int range : {1, 0}) {
            Figures figures[2];  // without, with the journal
            const QString address = tcp ? sim.address() : options.pty_link;
            for (int round = 0; round < rounds; ++round) {
                for (const bool journaled : {false, true}) {
                    if (!run(sim, address, tcp, range, journaled ? journal_folder : QString(), &figures[journaled]))
                        ++failures;
                }
            }
            for (const bool journaled : {false, true}) {
                const Figures &f = figures[journaled];
                cout << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11\n")
                            .arg(tcp ? "tcp" : "pty", -10)
                            .arg(range == 0 ? "auto" : "fixed", -8)
                            .arg(journaled ? "on" : "off", -8)
                            .arg(f.steps, 6)
                            .arg(f.wall, 9, 'f', 3)
                            .arg(f.mandated, 11, 'f', 3)
                            .arg(median(f.overheads) * 1e3, 10, 'f', 3)
                            .arg(QStringLiteral("%1-%2")
                                     .arg(minimum(f.round_medians) * 1e3, 0, 'f', 3)
                                     .arg(maximum(f.round_medians) * 1e3, 0, 'f', 3),
                                 14)
                            .arg(maximum(f.overheads) * 1e3, 9, 'f', 3)
                            .arg(f.syncs, 6)
                            .arg(journaled ? QStringLiteral("%1/%2").arg(median(f.appends) * 1e6, 0, 'f', 1)
                                                 .arg(maximum(f.appends) * 1e6, 0, 'f', 1)
                                           : QStringLiteral("-"),
                                 24);
                cout.flush();
            }
        }
    }
    cout << "breakdown (median of 30):\n";
    breakdown(options.pty_link, false, cout);
    breakdown(sim.address(), true, cout);
    socketBreakdown(sim.address(), cout);
    sim.stop();
    return failures ? 1 : 0;
}
