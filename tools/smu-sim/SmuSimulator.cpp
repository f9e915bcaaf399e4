/*
 * Runs a SimServer on a dedicated thread and gives other threads a plain blocking interface to it.
 * start() creates the thread, the inbox that carries work into it and then, on that thread, the
 * server; stop() undoes this in reverse. Options, devices and the command log belong to this
 * object and outlive the server, so a restart continues with them. Calls that touch unlocked
 * server state go through runOnThread, while state snapshots, light and clock rely on the server's
 * own mutex.
 */
#include "SmuSimulator.h"

#include "Instrument.h"
#include "SimInbox.h"
#include "SimServer.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>

namespace smusim {

SmuSimulator::SmuSimulator(const SimOptions& options, QObject* parent)
    : QObject(parent), options_(options), devices_(options), ageing_(Instrument::ageingTimes(options)),
      memory_(Instrument::memoryTimes(options))
{
}

SmuSimulator::~SmuSimulator()
{
    stop();
}

// Does nothing when already running. The log file is opened first, so a failure there returns
// before any thread exists.
bool SmuSimulator::start(QString* error)
{
    if (thread_)
        return true;
    QString reason;
    if (!options_.log_file.isEmpty() && !log_.openFile(options_.log_file, &reason)) {
        if (error)
            *error = reason;
        return false;
    }

    // Ageing and irradiance go on across a stop and a new start.
    if (!(options_.clock_origin > 0.0))
        options_.clock_origin = CommandLog::now();

    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("smu-sim"));
    // Created without a parent, because an object with a parent cannot be moved to another thread.
    anchor_ = new SimInbox;
    anchor_->moveToThread(thread_);
    connect(thread_, &QThread::finished, anchor_, &QObject::deleteLater);
    thread_->start();

    bool ok = false;
    runOnThread([&] {
        // Built on the simulator's thread so that its sockets and timers belong to that thread's
        // event loop. The captured locals stay valid because runOnThread waits.
        auto* server = new SimServer(options_, &devices_, &log_);
        ok = server->open(&reason);
        if (!ok) {
            delete server;
            return;
        }
        // The path is stored before the signal is passed on, so a slot that calls ptyPath() gets
        // the new one. The lock is released first, or such a slot, run directly, would deadlock.
        connect(server, &SimServer::pty_changed_signal, server, [this](const QString& path) {
            {
                std::lock_guard<std::mutex> lock(path_mutex_);
                pty_path_ = path;
            }
            emit pty_changed_signal(path);
        }, Qt::DirectConnection);
        server_ = server;
        tcp_port_ = server->tcpPort();
        udp_port_ = server->udpPort();
        std::lock_guard<std::mutex> lock(path_mutex_);
        pty_path_ = server->ptyPath();
    });

    if (!ok) {
        if (error)
            *error = reason;
        // server_ is still null here, so this only ends the thread and closes the log file.
        stop();
        return false;
    }
    return true;
}

void SmuSimulator::stop()
{
    if (!thread_)
        return;
    // The server must go while the event loop still runs, since its deletion is itself posted to
    // that loop. Only then may the thread be told to quit.
    if (server_) {
        runOnThread([this] {
            server_->close();
            delete server_;
            server_ = nullptr;
        });
    }
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    anchor_ = nullptr; // deleted with the thread's end
    log_.closeFile();
    std::lock_guard<std::mutex> lock(path_mutex_);
    pty_path_.clear();
}

bool SmuSimulator::isRunning() const
{
    return server_ != nullptr;
}

quint16 SmuSimulator::tcpPort() const
{
    return tcp_port_;
}

quint16 SmuSimulator::udpPort() const
{
    return udp_port_;
}

QString SmuSimulator::ptyPath() const
{
    std::lock_guard<std::mutex> lock(path_mutex_);
    return pty_path_;
}

// Shows the ports actually bound, which differ from the options when port 0 was requested.
QString SmuSimulator::readyLine() const
{
    QStringList parts{QStringLiteral("ready")};
    if (options_.tcp)
        parts << QStringLiteral("tcp=%1:%2").arg(options_.address).arg(tcp_port_);
    if (options_.udp)
        parts << QStringLiteral("udp=%1:%2").arg(options_.address).arg(udp_port_);
    if (options_.pty)
        parts << QStringLiteral("pty=%1").arg(ptyPath());
    if (options_.pty && !options_.pty_link.isEmpty())
        parts << QStringLiteral("link=%1").arg(options_.pty_link);
    return parts.join(QLatin1Char(' '));
}

QVector<LoggedCommand> SmuSimulator::commandLog() const
{
    return log_.entries();
}

QStringList SmuSimulator::commandTexts() const
{
    QStringList texts;
    for (const LoggedCommand& e : log_.entries())
        texts << e.cmd;
    return texts;
}

int SmuSimulator::commandCount() const
{
    return log_.size();
}

void SmuSimulator::clearCommandLog()
{
    log_.clear();
}

// Without a server this returns the defaults (range 1, 0 V, output off), so a check of what a
// client left behind has to be made before stop().
ChannelState SmuSimulator::channelState(int channel) const
{
    return server_ ? server_->channelState(channel) : ChannelState();
}

BoardState SmuSimulator::boardState() const
{
    return server_ ? server_->boardState() : BoardState();
}

QList<int> SmuSimulator::connectedPixels() const
{
    return server_ ? server_->connectedPixels() : QList<int>();
}

// Measured on the real clock from the first start; a clock installed with setClock() does not
// change it.
double SmuSimulator::elapsed() const
{
    return options_.clock_origin > 0.0 ? CommandLog::now() - options_.clock_origin : 0.0;
}

// Pixels are numbered from 1, so pixel 1 reads entry 0; numbers outside the list give 0.
double SmuSimulator::ageingTime(int pixel) const
{
    if (pixel == options_.stable_pixel)
        return 0.0;
    return pixel >= 1 && pixel <= ageing_.size() ? ageing_.at(pixel - 1) : 0.0;
}

double SmuSimulator::memoryTime(int pixel) const
{
    return pixel >= 1 && pixel <= memory_.size() ? memory_.at(pixel - 1) : 0.0;
}

// Also kept in the options, so a setting made while stopped applies at the next start.
void SmuSimulator::setLight(bool on)
{
    options_.dark = !on;
    if (server_)
        server_->setLight(on);
}

// Not remembered: without a running server the call has no effect, and a restart returns to the
// clock based on clock_origin.
void SmuSimulator::setClock(std::function<double()> elapsed)
{
    if (server_)
        server_->setClock(std::move(elapsed));
}

void SmuSimulator::setFaults(const FaultOptions& faults)
{
    options_.faults = faults;
    if (!server_)
        return;
    runOnThread([this, faults] { server_->setFaults(faults); });
}

// Needs a live anchor_, so it may be called only between the thread's creation and its end, and
// from a different thread, which blocks until the work is done.
void SmuSimulator::runOnThread(const std::function<void()>& work)
{
    // A plain mutex and condition rather than a blocking queued call, so
    // that thread checkers see the hand-over.
    std::mutex mutex;
    std::condition_variable done_condition;
    bool done = false;
    anchor_->post([&] {
        work();
        // Notifying under the lock keeps the waiting caller from returning and destroying the
        // condition variable while it is still being used here.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_condition.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers work that finished before the wait began, as well as spurious wake-ups.
    done_condition.wait(lock, [&] { return done; });
}

} // namespace smusim
