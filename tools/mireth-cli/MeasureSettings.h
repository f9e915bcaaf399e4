// The settings record of a command-line measurement: read from a stored
// profile or from an INI file in the profile format with the application's
// reading rules, then the address, save folder and device label the user
// gave on the command line put in. The pixel area and irradiance of the
// results file come from the same file's analysis section.
#pragma once

#include "util/SettingsRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

class CliArguments;

class MeasureSettings
{
public:
    struct Request
    {
        QString profile;        // a stored profile's name, or
        QString settings_file;  // an INI file in the profile format
        std::optional<QString> address;
        std::optional<QString> out;    // save folder
        std::optional<QString> label;  // device label
    };

    struct Loaded
    {
        std::optional<SettingsRecord> record;
        SettingsSection analysis;  // pixel_area and irradiance, defaults when not stored
        QStringList errors;  // why there is no record, one line each
        // Each stored value taken otherwise than it was written (held to a
        // box's range, rounded, repeated pixels once), one line each.
        QStringList changes;
    };

    // The settings the panels would hold after loading the file, with two
    // rules of their own: the pixels are measuredPixels' (none is an error),
    // and the address must be a serial port or a network address. Labels,
    // folders and profile names are refused when they hold a control
    // character, checked as they will be used.
    static Loaded load(const Request &request);
    // The request the command line makes: --profile (an empty name still
    // counts as one) or --settings, and --address, --out and --label when given.
    static Request requestOf(const CliArguments &args);

    // A serial port (a name with COM, or a device path) or a network address:
    // four numbers 0 to 255 joined by dots, or a host name.
    static bool isInstrumentAddress(const QString &address);

    static const QString kSoftware;  // the profile folder's name
};
