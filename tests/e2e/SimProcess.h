// smu-sim as the end-to-end tests run it: a process of its own on one
// loopback address, with its pseudo-terminal linked into the test's folder,
// and the JSON command log read back as the instrument saw the run.
#pragma once

#include "TestPaths.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QVector>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

// Generous limits: a loaded two-core machine runs several suites at once.
constexpr int kStartTimeoutMs = 30000;
constexpr int kRunTimeoutMs = 120000;

inline QString simBinary()
{
    return QStringLiteral(MIRETH_BIN_DIR "/smu-sim");
}

// A child that ends with the test program, also when a hung test is killed:
// a simulator left behind would hold its address for the next run.
class ChildProcess : public QProcess
{
protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
#endif
};

// smu-sim as a process of its own, on one loopback address, with a
// pseudo-terminal linked into the test's folder and its JSON command log.
class SimProcess
{
public:
    SimProcess(const QString &address, const QString &folder)
        : m_address(address), m_folder(folder)
    {
    }
    ~SimProcess() { stop(); }

    bool start(const QStringList &extra = {})
    {
        stop();
        m_output.clear();
        m_process = std::make_unique<ChildProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{QStringLiteral("--address"), m_address,  QStringLiteral("--pty-link"), ptyLink(),
                         QStringLiteral("--log"),     logPath()};
        m_log_mark = 0;
        QFile::remove(logPath());
        m_process->start(simBinary(), args + extra);
        if (!m_process->waitForStarted(kStartTimeoutMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_output.contains("ready") && clock.elapsed() < kStartTimeoutMs) {
            if (m_process->state() != QProcess::Running)
                break;
            m_process->waitForReadyRead(200);
            m_output += m_process->readAllStandardOutput();
        }
        if (!m_output.contains("ready")) {
            qWarning("smu-sim did not start: %s", m_process->readAllStandardError().constData());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(kStartTimeoutMs)) {
                m_process->kill();
                m_process->waitForFinished(kStartTimeoutMs);
            }
        }
        m_process.reset();
    }

    QString address() const { return m_address; }
    QString ptyLink() const { return m_folder + QStringLiteral("/smu-usb"); }
    QString logPath() const { return m_folder + QStringLiteral("/sim-log.jsonl"); }

    // Every command the instrument received since the last mark, in arrival
    // order; a line still being written is left for the next look.
    QVector<QJsonObject> log() const
    {
        QVector<QJsonObject> entries;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_log_mark))
            return entries;
        QByteArray text = file.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        for (const QByteArray &line : text.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument entry = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError)
                qFatal("unreadable command log line: %s", line.constData());
            entries << entry.object();
        }
        return entries;
    }

    // From here on, log() shows only what follows.
    void markLog() { m_log_mark = QFileInfo(logPath()).size(); }

private:
    QString m_address;
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    qint64 m_log_mark = 0;
};

inline QString command(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("cmd")).toString();
}

inline bool isReading(const QJsonObject &entry, const QString &channel = QStringLiteral("smu1"))
{
    return command(entry).startsWith(channel + QStringLiteral(" oneshot "));
}

inline int readingCount(const QVector<QJsonObject> &log)
{
    int n = 0;
    for (const QJsonObject &entry : log)
        n += isReading(entry) ? 1 : 0;
    return n;
}

// "[0.4997232,-0.0009871]\n" as its two numbers; empty when it is no pair.
inline QVector<double> replyNumbers(const QJsonObject &entry)
{
    QString reply = entry.value(QStringLiteral("reply")).toString().trimmed();
    if (!reply.startsWith(QLatin1Char('[')) || !reply.endsWith(QLatin1Char(']')))
        return {};
    reply = reply.mid(1, reply.size() - 2);
    QVector<double> numbers;
    for (const QString &part : reply.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers << part.toDouble();
    return numbers;
}

// Whether both channels were switched off after the last reading, and no
// output was switched on again.
inline bool outputsOffAfterLastReading(const QVector<QJsonObject> &log, QString *why)
{
    int last_reading = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (isReading(log[i], QStringLiteral("smu1")) || isReading(log[i], QStringLiteral("smu2")))
            last_reading = i;
    }
    bool off[2] = {false, false};
    for (int i = last_reading + 1; i < log.size(); ++i) {
        if (log[i].value(QStringLiteral("dropped")).toBool())
            continue;
        const QString cmd = command(log[i]);
        for (int channel = 0; channel < 2; ++channel) {
            const QString prefix = QStringLiteral("smu%1 set enabled ").arg(channel + 1);
            if (cmd.startsWith(prefix)) {
                const QString value = cmd.mid(prefix.size()).trimmed();
                off[channel] = value == QLatin1String("0") || value == QLatin1String("False");
            }
        }
    }
    if (!off[0] || !off[1]) {
        QStringList tail;
        for (int i = qMax(0, last_reading); i < log.size(); ++i)
            tail << command(log[i]);
        *why = QStringLiteral("after the last reading: ") + tail.join(QStringLiteral(" | "));
        return false;
    }
    return true;
}

}  // namespace e2e
