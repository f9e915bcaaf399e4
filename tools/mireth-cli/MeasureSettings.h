// The settings record of a command-line measurement: read from a stored
// profile or from an INI file in the profile format with the application's
// reading rules, then the address, save folder and device label the user
// gave on the command line put in.
#pragma once

#include "util/SettingsRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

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
        QStringList errors;  // why there is no record, one line each
    };

    static Loaded load(const Request &request);

    static const QString kSoftware;  // the profile folder's name
};
