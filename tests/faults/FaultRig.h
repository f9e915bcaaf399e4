// What the fault tests share: the simulated instrument running in the test
// process (so that its faults can be armed right before the step they are
// meant for, and its command log and state read directly), the instrument
// handles' reply bound shortened for the tables, and the readers of the
// message box and the command log that the end-to-end suite lacks.
#pragma once

#include "E2eSupport.h"

#include "InProcessSim.h"
#include "SmuSimulator.h"
#include "vantrel/Device.h"
#include "vantrel/SerialConnection.h"
#include "vantrel/SocketConnection.h"
#include "views/ControlView.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace faults {

// The reply bound the tables run with: every hang costs it once, so the
// tables use a short one; the real bound is measured once on its own.
constexpr double kShortReplyTimeout = 2.0;
// Scheduling slack on a loaded two-core machine, added to every bound.
constexpr double kSlack = 1.5;

// Every handle the application opens from here on waits at most `seconds`
// for a reply; everything else about the transports is as shipped.
inline void useReplyTimeout(double seconds)
{
    vantrel::Device::setTransportFactory([seconds](const QString &addr, int port, double serial_timeout,
                                                   double write_timeout) -> std::unique_ptr<vantrel::Connection> {
        if (port != 0)
            return std::make_unique<vantrel::SocketConnection>(addr, port, vantrel::kTcpTimeout, seconds);
        if (!addr.isEmpty())
            return std::make_unique<vantrel::SerialConnection>(addr, serial_timeout, write_timeout, seconds);
        return nullptr;
    });
}

inline void useShippedTransports()
{
    vantrel::Device::setTransportFactory({});
}

// The simulated instrument on its own thread, with its pseudo-terminal linked
// into a folder of the test's own; the application sees it and nothing else.
class Instrument
{
public:
    explicit Instrument(const QString &address) : m_address(address) {}

    bool start(smusim::SimOptions options = smusim::SimOptions())
    {
        stop();
        options.address = m_address;
        options.pty_link = ptyLink();
        m_sim = startInProcessSim(options);
        if (!m_sim)
            return false;
        use();
        return true;
    }
    // Makes this the instrument that windows built from now on look for.
    void use() const
    {
        qputenv("MIRETH_BROADCAST_ADDRESS", m_address.toLatin1());
        qputenv("MIRETH_SERIAL_PORTS", QFile::encodeName(ptyLink()));
    }
    void stop() { m_sim.reset(); }

    smusim::SmuSimulator &sim() { return *m_sim; }
    QString address() const { return m_address; }
    QString ptyLink() const { return m_folder.filePath(QStringLiteral("smu-usb")); }

    // The command log as the end-to-end readers take it.
    QVector<QJsonObject> log() const
    {
        QVector<QJsonObject> entries;
        for (const smusim::LoggedCommand &entry : m_sim->commandLog())
            entries << QJsonDocument::fromJson(smusim::CommandLog::toJsonLine(entry)).object();
        return entries;
    }

    bool outputsOff() const
    {
        return !m_sim->channelState(1).enabled && !m_sim->channelState(2).enabled;
    }

private:
    QString m_address;
    QTemporaryDir m_folder;
    std::unique_ptr<smusim::SmuSimulator> m_sim;
};

// ---- The command log ------------------------------------------------------------

inline bool flagged(const QJsonObject &entry, const char *flag)
{
    return entry.value(QLatin1String(flag)).toBool();
}

// The first command the instrument did not handle normally: dropped with its
// connection, ignored while hanging, or answered with garbage.
inline int firstFaulted(const QVector<QJsonObject> &log)
{
    for (int i = 0; i < log.size(); ++i) {
        if (flagged(log[i], "dropped") || flagged(log[i], "ignored") || flagged(log[i], "garbage"))
            return i;
    }
    return -1;
}

// The first command after `from` that the instrument handled, and its time.
inline int nextHandled(const QVector<QJsonObject> &log, int from)
{
    for (int i = from + 1; i < log.size(); ++i) {
        if (!flagged(log[i], "dropped") && !flagged(log[i], "ignored"))
            return i;
    }
    return -1;
}

inline double arrival(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("t")).toDouble();
}

// Commands handled after `from` that switch a channel off.
inline QStringList switchOffsAfter(const QVector<QJsonObject> &log, int from)
{
    QStringList found;
    for (int i = from + 1; i < log.size(); ++i) {
        const QString cmd = e2e::command(log[i]);
        if (!flagged(log[i], "ignored") && !flagged(log[i], "dropped") && cmd.contains(QLatin1String(" set enabled "))
            && (cmd.endsWith(QLatin1String(" False")) || cmd.endsWith(QLatin1String(" 0"))))
            found << cmd;
    }
    return found;
}

// ---- The message box ------------------------------------------------------------

inline int lineCount(const MainWindow &window, const QString &line)
{
    return e2e::messageLines(window).count(line);
}

// The lines from the last "Starting measurement" on.
inline QStringList lastRunLines(const MainWindow &window)
{
    const QStringList lines = e2e::messageLines(window);
    const int start = lines.lastIndexOf(QStringLiteral("Starting measurement"));
    return start < 0 ? QStringList() : lines.mid(start);
}

// Clicks Start and waits for the run's "Measurement finished"; the seconds
// it took, or a negative number when it did not end in time.
inline double runOnce(MainWindow &window)
{
    const int before = lineCount(window, QStringLiteral("Measurement finished"));
    QElapsedTimer clock;
    clock.start();
    e2e::click(window.main_view->control_widget->start_btn);
    while (lineCount(window, QStringLiteral("Measurement finished")) == before) {
        if (clock.elapsed() > e2e::kRunTimeoutMs)
            return -1.0;
        QTest::qWait(10);
    }
    return clock.elapsed() / 1000.0;
}

}  // namespace faults
