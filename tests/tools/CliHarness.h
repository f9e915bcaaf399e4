// What the tests of mireth-cli share: the program run as a separate process
// in a home of its own (profiles and journals under its LOCALAPPDATA), the
// simulated instrument in-process, the streamed points read back, the files
// a run wrote, and a pseudo-terminal standing in for the user's terminal.
#pragma once

#include "FilesUnder.h"
#include "InProcessSim.h"
#include "SmuSimulator.h"

#include "TestPaths.h"
#include "models/PointLists.h"
#include "models/ResultRecord.h"
#include "util/SettingsRecord.h"

#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace CliHarness {

inline const QString kCli = QStringLiteral(MIRETH_BIN_DIR "/mireth-cli");
inline const QString kSoftware = QStringLiteral("Mireth");
constexpr int kRunTimeoutMs = 120000;
constexpr int kWaitMs = 60000;

// `sample_rate`: samples per second, 0 for instant readings.
inline std::unique_ptr<smusim::SmuSimulator> startSim(const QString &address, bool network = false,
                                                      bool board = true, double sample_rate = 0.0)
{
    smusim::SimOptions options;
    options.sample_rate = sample_rate;
    options.address = address;
    options.tcp = network;
    options.udp = network;
    options.noise = false;
    options.board = board;
    options.board_number = 77;
    options.riser = 71;
    return startInProcessSim(options);
}

// Two pixels from 0 V to 0.5 V in 0.25 V steps on a fixed range; measured
// through the switch board and saved as "Device 1".
inline SettingsRecord baseRecord(const QString &save_directory)
{
    SettingsRecord record = SettingsRecord::firstRun();
    auto set = [&record](const char *section, const char *key, const SettingValue &value) {
        SettingsSection s = record.section(QLatin1String(section));
        s.set(QLatin1String(key), value);
        record.setSection(QLatin1String(section), s);
    };
    set("SYSTEM", "i_range", 1);
    set("MEASUREMENT", "end_v", 0.5);
    set("MEASUREMENT", "inc_v", 0.25);
    set("DEVICE", "pixel_list", IntList{1, 2});
    set("SAVING", "save_directory", save_directory);
    return record;
}

inline void setValue(SettingsRecord &record, const QString &section, const QString &key, const SettingValue &value)
{
    SettingsSection s = record.section(section);
    s.set(key, value);
    record.setSection(section, s);
}

// The streamed points as a result record, in the order they arrived.
struct Stream
{
    QString heading;
    ResultRecord result;
    int points = 0;
    bool well_formed = true;
};

inline Stream parseStream(const QByteArray &out)
{
    Stream stream;
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        stream.well_formed = false;
        return stream;
    }
    stream.heading = QString::fromUtf8(lines.takeFirst());
    const bool secondary = stream.heading.count(QLatin1Char(',')) == 3;
    QVector<int> order;
    QMap<int, PointLists> lists;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != (secondary ? 4 : 3)) {
            stream.well_formed = false;
            continue;
        }
        const int pixel = fields[0].toInt();
        if (!lists.contains(pixel)) {
            order << pixel;
            lists.insert(pixel, PointLists(secondary));
        }
        lists[pixel].append(fields[1].toDouble(), fields[2].toDouble(), secondary ? fields[3].toDouble() : 0.0);
        ++stream.points;
    }
    for (int pixel : order)
        stream.result.set(pixel, lists.value(pixel));
    return stream;
}


inline int dataLines(const QMap<QString, QByteArray> &files)
{
    int count = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Data files only: not the settings file nor the results table.
        if (!it.key().startsWith(QLatin1String("Settings/")) && !it.key().endsWith(QLatin1String(" Results.csv")))
            count += it.value().count("\r\n") - 1;  // less the heading
    }
    return count;
}

// The outputs as the instrument was left: both off, and nothing switched on
// again after the last "set enabled False" of each channel.
inline bool outputsLeftOff(const smusim::SmuSimulator &sim)
{
    if (sim.channelState(1).enabled || sim.channelState(2).enabled)
        return false;
    const QStringList commands = sim.commandTexts();
    int last_reading = -1;
    int last_off = -1;
    for (int i = 0; i < commands.size(); ++i) {
        if (commands[i].contains(QLatin1String("oneshot")) || commands[i].contains(QLatin1String("set enabled 1")))
            last_reading = i;
        if (commands[i] == QLatin1String("smu1 set enabled False"))
            last_off = i;
    }
    return last_off > last_reading;
}

inline int countCommands(const smusim::SmuSimulator &sim, const QString &part)
{
    int count = 0;
    for (const QString &command : sim.commandTexts())
        count += command.contains(part) ? 1 : 0;
    return count;
}

// A pseudo-terminal held by the test, to stand in for the user's terminal.
class TestTerminal
{
public:
    TestTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open so that the terminal stays up after the program has ended.
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        termios t;
        if (m_slave >= 0 && ::tcgetattr(m_slave, &t) == 0) {
            ::cfmakeraw(&t);  // no line-end translation: the bytes as written
            ::tcsetattr(m_slave, TCSANOW, &t);
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~TestTerminal()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    bool ok() const { return m_slave >= 0; }
    QString path() const { return m_path; }
    QByteArray readAll()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_master, buffer, sizeof buffer)) > 0)
            m_seen.append(buffer, static_cast<int>(n));
        return m_seen;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QByteArray m_seen;
};

// Runs the program to its end; `input` is all of standard input.
struct Run
{
    int code = -1;
    bool normal_exit = false;
    QByteArray out;
    QByteArray err;
};
inline Run runCli(const QStringList &arguments, const QProcessEnvironment &env, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kCli, arguments);
    Run run;
    if (!process.waitForStarted(kWaitMs))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    run.normal_exit = process.exitStatus() == QProcess::NormalExit;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Waits until the running program's output holds `count` lines in total.
inline bool waitForLines(QProcess &process, QByteArray &out, int count)
{
    QElapsedTimer clock;
    clock.start();
    while (out.count('\n') < count && clock.elapsed() < kWaitMs) {
        if (process.state() != QProcess::Running)
            return false;
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out.count('\n') >= count;
}

inline bool waitForError(QProcess &process, QByteArray &err, const QByteArray &text)
{
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(text) && clock.elapsed() < kWaitMs) {
        if (process.state() != QProcess::Running)
            return false;
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    return err.contains(text);
}

// The program's home: its LOCALAPPDATA (profiles, journals) and folders for
// saved files, in a temporary folder of the test's own.
class CliHome
{
public:
    bool isValid() const { return m_home.isValid(); }
    QString path() const { return m_home.path(); }
    QString filePath(const QString &name) const { return m_home.filePath(name); }
    QString appData() const { return m_home.filePath(QStringLiteral("localappdata")); }

    QProcessEnvironment environment(const QString &serial_ports = QString(),
                                    const QString &broadcast = QStringLiteral("127.0.0.1")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), appData());
        env.insert(QStringLiteral("MIRETH_SERIAL_PORTS"), serial_ports);
        env.insert(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), broadcast);
        return env;
    }

    // An empty folder of that name.
    QString newFolder(const QString &name) const
    {
        const QString path = m_home.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

private:
    QTemporaryDir m_home;
};

}  // namespace CliHarness
