// A run's settings as one value, read once from a settings record: the
// instrument, each channel, the sweep and its voltage list, the pixels, the
// switching and where the data goes. The engine, the campaign, the progress
// plan and mireth-cli all read a run through it; a record the engine would
// refuse gives the refusal text instead, before any command is sent.
#pragma once

#include "models/ChannelSettings.h"
#include "util/SettingsRecord.h"

#include <QString>
#include <QVector>

#include <optional>

class RunSettings
{
public:
    // Pixels switched by the board, or by hand with a prompt for each.
    enum Switching { kAutomatic = 0, kManual = 1 };

    struct From;
    // The settings of `record`, or why a run of it is refused.
    static From from(const SettingsRecord &record);

    // The evenly spread sweep points from start to end (at least one); the
    // increment's sign follows the direction of the sweep.
    static QVector<double> voltageList(double start_v, double end_v, double inc_v);
    // Serial port names and device paths; anything else is a network address.
    static bool isSerialAddress(const QString &address);

    // The points a pixel gives, the way back of a reverse sweep included.
    int pointsPerPixel() const;

    QString address;
    int port = 0;  // 0 for a serial port
    ChannelSettings primary;    // sweeps
    ChannelSettings secondary;  // holds second_v and may be read at each step
    double start_v = 0.0;
    double end_v = 1.0;
    double inc_v = 0.1;
    double settle_time = 0.0;
    bool hysteresis = false;  // back to the start after the end
    int switching = kAutomatic;
    QVector<int> pixels;
    bool hold_secondary = false;     // the second channel holds second_v during the run
    double second_v = 0.0;
    bool measure_secondary = false;  // its current is read at each step
    QVector<double> voltages;
    QString save_folder;  // empty when the record has no saving section
    QString label;
};

struct RunSettings::From
{
    std::optional<RunSettings> settings;
    QString refusal;  // empty when there are settings
};
