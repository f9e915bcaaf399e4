// What the windows tests share: a program of the Windows build run under Wine
// (scripts/windows-wine.sh) or of the Linux build, each in a home of its own;
// the simulator of either build as a process on one loopback address; a
// settings file; and the files a run wrote. The Windows build's folder and the
// Wine prefix come from the environment that CMake gives each test.
#pragma once

#include "FilesUnder.h"
#include "TestPaths.h"
#include "util/FileFunctions.h"
#include "util/SettingsRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QVector>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace wine {

// Generous limits: Wine starts a program in a second or two, several at once
// on a loaded two-core machine in many more.
constexpr int kStartTimeoutMs = 90000;
constexpr int kRunTimeoutMs = 240000;
constexpr int kStopTimeoutMs = 30000;

enum class Build { Linux, Windows };

// Settings by "SECTION/key".
using SettingValues = QMap<QString, SettingValue>;

inline QString buildName(Build build)
{
    return build == Build::Windows ? QStringLiteral("Windows") : QStringLiteral("Linux");
}

inline QString windowsBin()
{
    return qEnvironmentVariable("MIRETH_WINDOWS_BIN_DIR");
}

// A program of the build: "mireth-cli" is bin/mireth-cli or bin/mireth-cli.exe.
// A Windows name the build does not make is one of Wine's (taskkill).
inline QString programPath(Build build, const QString &name)
{
    if (build == Build::Windows) {
        const QString built = windowsBin() + QLatin1Char('/') + name + QStringLiteral(".exe");
        return QFileInfo::exists(built) ? built : name;
    }
    return QStringLiteral(MIRETH_BIN_DIR "/") + name;
}

// The folder of every user's locks in the tests' Wine prefix.
inline QString windowsLockFolder()
{
    return qEnvironmentVariable("MIRETH_WINE_PREFIX") + QStringLiteral("/drive_c/ProgramData/Kestova Mireth/Locks");
}

// A Linux path as the Windows programs see it: Wine's drive Z: is the root.
inline QString windowsPath(const QString &path)
{
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("Z:") + native;
}

// A path for the build's programs.
inline QString pathFor(Build build, const QString &path)
{
    return build == Build::Windows ? windowsPath(path) : path;
}

// A child that ends with the test program, also when a hung test is killed:
// Wine keeps the process of the program it runs, so the signal reaches it.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// A program of either build. With a home, its profiles, journals, run history
// and instrument locks live there (on Windows through test-home.exe, which
// makes the program a child of its own: signals then reach the launcher).
class Program
{
public:
    Program(Build build, const QString &name, const QString &home = QString())
        : m_build(build), m_name(name), m_home(home)
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("MIRETH_SERIAL_PORTS"), QString());
        m_env.insert(QStringLiteral("MIRETH_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9/none"));
        // The Windows programs keep their locks where Windows keeps every
        // user's, in the prefix's ProgramData (the Linux folder CTest names
        // is not theirs); each test has instrument addresses of its own.
        if (build == Build::Windows)
            m_env.remove(QStringLiteral("MIRETH_LOCK_FOLDER"));
        if (home.isEmpty())
            return;
        QDir().mkpath(home);
        if (build == Build::Windows) {
            m_env.insert(QStringLiteral("MIRETH_TEST_HOME"), home);
        } else {
            for (const char *folder : {"localappdata", "runtime", "tmp"})
                QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
            m_env.insert(QStringLiteral("HOME"), home);
            m_env.insert(QStringLiteral("LOCALAPPDATA"), home + QStringLiteral("/localappdata"));
            m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
            m_env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        }
    }

    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    // The history database of a program run in `home`.
    static QString historyPath(const QString &home)
    {
        return home + QStringLiteral("/localappdata/Kestova/Mireth/Runs.sqlite");
    }

    bool start(const QStringList &arguments)
    {
        m_process = std::make_unique<ChildProcess>();
        m_process->setProcessEnvironment(m_env);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        if (m_build == Build::Windows) {
            m_process->start(QStringLiteral(MIRETH_SOURCE_DIR "/scripts/windows-wine.sh"),
                             QStringList{QStringLiteral("run"), programPath(m_build, m_name)} + arguments);
        } else {
            m_process->start(programPath(m_build, m_name), arguments);
        }
        return m_process->waitForStarted(kStartTimeoutMs);
    }

    // Runs to the end; false when it did not end in time.
    bool run(const QStringList &arguments, int timeout_ms = kRunTimeoutMs)
    {
        if (!start(arguments))
            return false;
        return finish(timeout_ms);
    }

    bool finish(int timeout_ms = kRunTimeoutMs)
    {
        const bool ended = m_process->waitForFinished(timeout_ms);
        m_out += m_process->readAllStandardOutput();
        m_err += m_process->readAllStandardError();
        if (!ended) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
        return ended;
    }

    // Reads what has arrived until `text` is in standard output or error.
    bool waitForOutput(const QByteArray &text, int timeout_ms = kStartTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            m_out += m_process->readAllStandardOutput();
            m_err += m_process->readAllStandardError();
            if (m_out.contains(text) || m_err.contains(text))
                return true;
            if (m_process->state() != QProcess::Running)
                return false;
            m_process->waitForReadyRead(100);
        }
        return false;
    }

    // Reads until standard output holds `count` lines.
    bool waitForLines(int count, int timeout_ms = kRunTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_out.count('\n') < count && clock.elapsed() < timeout_ms) {
            if (m_process->state() != QProcess::Running)
                break;
            m_process->waitForReadyRead(100);
            m_out += m_process->readAllStandardOutput();
            m_err += m_process->readAllStandardError();
        }
        return m_out.count('\n') >= count;
    }

    void signal(int number) { ::kill(pid_t(m_process->processId()), number); }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }

    ~Program() { stop(); }

    int exitCode() const { return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1; }
    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }
    QString what() const
    {
        return QStringLiteral("%1 %2 (exit %3):\n%4").arg(buildName(m_build), m_name).arg(exitCode())
            .arg(QString::fromUtf8(m_err.right(4000)));
    }

private:
    Build m_build;
    QString m_name;
    QString m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<ChildProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The simulator of either build on one loopback address, without noise, with
// its JSON command log; TCP, and the discovery reply when asked for (the Linux
// build only: under Wine a UDP socket given one loopback address takes the
// port on all of them and replies from 127.0.0.1, so the Windows simulator
// would answer other simulators' probes and name the wrong address).
class Sim
{
public:
    enum Discovery { NoDiscovery, WithDiscovery };

    Sim(Build build, const QString &address, const QString &folder, Discovery discovery = NoDiscovery)
        : m_program(build, QStringLiteral("smu-sim")), m_build(build), m_address(address), m_folder(folder)
        , m_discovery(discovery)
    {
    }

    bool start(const QStringList &extra = {})
    {
        QFile::remove(logPath());
        QStringList arguments{QStringLiteral("--address"), m_address, QStringLiteral("--no-noise"),
                              QStringLiteral("--log"), pathFor(m_build, logPath())};
        if (m_discovery == NoDiscovery || m_build == Build::Windows)
            arguments << QStringLiteral("--no-udp");
        if (!m_program.start(arguments + extra) || !m_program.waitForOutput("ready")) {
            qWarning("%s", qPrintable(m_program.what()));
            return false;
        }
        return true;
    }

    QString address() const { return m_address; }
    // The pseudo-terminal it serves (the Linux build with --pty-link).
    QString pty() const
    {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("pty=(\\S+)")).match(QString::fromUtf8(m_program.out()));
        return match.captured(1);
    }
    QString logPath() const { return m_folder + QStringLiteral("/sim-") + buildName(m_build) + QStringLiteral(".jsonl"); }

    // Every command the instrument received, in arrival order.
    QVector<QJsonObject> log() const
    {
        QVector<QJsonObject> entries;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        QByteArray text = file.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        for (const QByteArray &line : text.split('\n')) {
            if (!line.trimmed().isEmpty())
                entries << QJsonDocument::fromJson(line).object();
        }
        return entries;
    }

    // Both outputs off at the end, and nothing switched on after the last
    // switch-off of each channel. A switch-off gets no reply, so a program can
    // end before the simulator has logged it: give the log a few seconds.
    bool outputsLeftOff() const
    {
        QElapsedTimer clock;
        clock.start();
        while (!outputsOffInLog()) {
            if (clock.hasExpired(5000))
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    bool outputsOffInLog() const
    {
        bool off[2] = {true, true};
        for (const QJsonObject &entry : log()) {
            const QString command = entry.value(QStringLiteral("cmd")).toString();
            for (int channel = 0; channel < 2; ++channel) {
                const QString prefix = QStringLiteral("smu%1 set enabled ").arg(channel + 1);
                if (command.startsWith(prefix)) {
                    const QString value = command.mid(prefix.size()).trimmed();
                    off[channel] = value == QLatin1String("0") || value == QLatin1String("False");
                }
            }
        }
        return off[0] && off[1];
    }

    void stop() { m_program.stop(); }

private:
    Program m_program;
    Build m_build;
    QString m_address;
    QString m_folder;
    Discovery m_discovery;
};

// A settings file in the profile format: a sweep through the board.
inline QString writeSettings(const QString &path, const SettingValues &values)
{
    SettingsRecord record = SettingsRecord::firstRun();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString section = it.key().section(QLatin1Char('/'), 0, 0);
        SettingsSection s = record.section(section);
        s.set(it.key().section(QLatin1Char('/'), 1), it.value());
        record.setSection(section, s);
    }
    const std::optional<QByteArray> text = FileFunctions::configText(record);
    QFile file(path);
    if (!text || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*text) != text->size())
        return QString();
    return path;
}

using ::filesUnder;

}  // namespace wine

Q_DECLARE_METATYPE(wine::Build)
Q_DECLARE_METATYPE(wine::SettingValues)
