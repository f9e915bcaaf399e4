#pragma once
// Everything that configures one simulated instrument: where it listens, the
// devices it carries, its identity, and the faults it injects. Filled from
// the command line by smu-sim, or directly by tests that run it in-process.

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace smusim {

struct FaultOptions {
    // Commands are counted over TCP and serial (not the UDP probe) from the
    // start, or from the last SmuSimulator::setFaults. -1 switches a fault off.
    int drop_after = -1;     // connection of command N+1 closed (pty hung up)
    int hang_after = -1;     // commands from N+1 on neither run nor answer
    int garbage_after = -1;  // replies from command N+1 on are malformed
    int fault_count = 0;     // commands each fault affects; 0: drop once, others all
    int hang_ms = 0;         // a hang ends this long after it began; 0: never
    int delay_ms = 0;        // every reply this much late
};

enum class PixelFault { Short, Open };

struct SimOptions {
    QString address = QStringLiteral("127.0.0.1");
    bool allow_network = false;  // listening off loopback needs this
    quint16 tcp_port = 8888;
    quint16 udp_port = 8889;
    bool tcp = true;
    bool udp = true;
#ifdef _WIN32
    bool pty = false;  // pseudo-terminals are POSIX-only
#else
    bool pty = true;
#endif
    QString pty_link;
    QString log_file;

    quint64 seed = 1;
    bool dark = false;
    // Each pixel's photocurrent decays as exp(-t / tau), tau within +-20 %
    // of this (seconds, per pixel from the seed); 0: no ageing.
    double ageing = 0.0;
    // Irradiance fraction from an elapsed time (s) on, in time order; full
    // light before the first entry.
    QVector<QPair<double, double>> irradiance;
    // A lamp that drifts: the light of every pixel and of the reference
    // photodiode times 1 - lamp_drift * (1 - cos(2 pi t / lamp_period)) / 2,
    // full at t = 0 and lamp_drift (a fraction) lower half a period on.
    double lamp_drift = 0.0;
    double lamp_period = kDefaultLampPeriod;
    static constexpr double kDefaultLampPeriod = 8.0 * 3600.0;
    // A pixel that does not age (a stable reference cell); 0: none.
    int stable_pixel = 0;
    // Hysteretic cells: each pixel's internal state follows its voltage with
    // a time constant within +-20 % of this (seconds, per pixel from the
    // seed), and moves up to memory_amplitude of the photocurrent per
    // open-circuit voltage of lag (see PixelMemory); 0: no memory.
    double memory = 0.0;
    double memory_amplitude = kDefaultMemoryAmplitude;
    static constexpr double kDefaultMemoryAmplitude = 0.3;
    // Where t = 0 of ageing and irradiance lies on the monotonic clock
    // (CommandLog::now()); 0: when the instrument is created.
    double clock_origin = 0.0;
    bool noise = true;
    double sample_rate = 0.0;  // samples per second; 0: measuring is instant
    QMap<int, PixelFault> bad_pixels;
    bool swap_channels = false; // smu2 drives the pixels, smu1 the photodiode

    bool board = true;
    bool holder = true;
    int riser = 70;

    quint32 board_number = 1234;
    quint32 week = 5;
    quint32 year = 23;
    quint32 model = 1;
    quint32 product = 2;
    QString product_id = QStringLiteral("V-750");

    FaultOptions faults;

    // Parses the program's arguments (without the program name). On
    // "--help", sets *help and returns true.
    static bool parse(const QStringList& arguments, SimOptions* options, bool* help, QString* error);
    static QString helpText();

    // "90", "90s", "10m", "2.5h", "1d" in seconds; false for anything else.
    static bool parseDuration(const QByteArray& text, double* seconds);
    // "30s" or "30s,0.5": the time constant and, optionally, the amplitude
    // (above 0, at most 1); false when malformed.
    static bool parseMemory(const QByteArray& text, double* tau, double* amplitude);
    // "5" or "5,2h": the drift in per cent (0 to 100) and, optionally, its
    // period as a duration above 0; false when malformed.
    static bool parseLampDrift(const QByteArray& text, double* drift, double* period);
    // "0:1,60:0.5,120:1" (times as durations); false when malformed.
    static bool parseIrradiance(const QByteArray& text, QVector<QPair<double, double>>* schedule);

    // The 48-bit serial number built from the five fields.
    quint64 serialNumber() const;
};

} // namespace smusim
