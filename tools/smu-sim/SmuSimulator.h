#pragma once
// A simulated SMU with its switch board, running on a thread of its own:
// what tests and the smu-sim program start. Serves TCP, the UDP discovery
// probe and a pseudo-terminal on the options' loopback address and records
// every command it receives.
//
//   smusim::SimOptions options;
//   options.address = "127.0.0.31";
//   smusim::SmuSimulator sim(options);
//   sim.start();                 // listening when it returns true
//   ... sim.ptyPath(), sim.commandTexts(), sim.channelState(1).enabled ...
//   sim.stop();                  // also done by the destructor

#include "CommandLog.h"
#include "DeviceSet.h"
#include "SimOptions.h"
#include "SimState.h"

#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <mutex>

class QThread;

namespace smusim {

class SimInbox;
class SimServer;

class SmuSimulator : public QObject
{
    Q_OBJECT

public:
    explicit SmuSimulator(const SimOptions& options = SimOptions(), QObject* parent = nullptr);
    ~SmuSimulator() override;

    // Starts the thread and listens; false (with a reason) when a port or
    // the pseudo-terminal cannot be had. Not to be called from its own thread.
    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;

    const SimOptions& options() const { return options_; }
    QString address() const { return options_.address; }
    quint16 tcpPort() const;
    quint16 udpPort() const;
    // The pseudo-terminal's slave path now (it changes when a drop hangs up).
    QString ptyPath() const;
    // "ready tcp=127.0.0.31:8888 udp=127.0.0.31:8889 pty=/dev/pts/7"
    QString readyLine() const;

    // Copies, safe from any thread while the simulator runs.
    QVector<LoggedCommand> commandLog() const;
    QStringList commandTexts() const;
    int commandCount() const;
    void clearCommandLog();

    ChannelState channelState(int channel) const;   // 1 or 2
    BoardState boardState() const;
    QList<int> connectedPixels() const;

    // The devices the instrument carries (their exact model parameters).
    const DiodeModel& pixelModel(int pixel) const { return devices_.pixel(pixel); }
    const DiodeModel& referenceModel() const { return devices_.reference(); }

    // Seconds since t = 0 of ageing and irradiance: the first start.
    double elapsed() const;
    // A pixel's ageing time constant (s); 0 without --ageing and for the stable pixel.
    double ageingTime(int pixel) const;
    // A pixel's memory time constant (s); 0 without --memory.
    double memoryTime(int pixel) const;

    void setLight(bool on);
    // Replaces the clock of ageing, light and memory (after start()) with
    // one that gives the elapsed seconds itself: a test can hold the lamp
    // still during a round and move it on between rounds.
    void setClock(std::function<double()> elapsed);
    // Replaces the injected faults and restarts their command count.
    void setFaults(const FaultOptions& faults);
    void clearFaults() { setFaults(FaultOptions()); }

signals:
    // Emitted from the simulator's thread when a hang-up replaced the pty.
    void pty_changed_signal(const QString& path);

private:
    // Runs `work` on the simulator's thread and waits for it.
    void runOnThread(const std::function<void()>& work);

    SimOptions options_;
    DeviceSet devices_;
    QVector<double> ageing_;
    QVector<double> memory_;
    CommandLog log_;
    QThread* thread_ = nullptr;
    SimInbox* anchor_ = nullptr;  // lives on the thread: runs the calls into it
    SimServer* server_ = nullptr; // created, used and deleted on the thread
    quint16 tcp_port_ = 0;
    quint16 udp_port_ = 0;
    mutable std::mutex path_mutex_;
    QString pty_path_;
};

} // namespace smusim
