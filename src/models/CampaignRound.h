// A campaign's round that went through, as the run history takes a run: the
// round's sweeps as the engine returned them, the settings they were
// measured with and the files they went into. Handed over on the campaign's
// thread (Campaign::Callbacks::round_callback); cheap to copy, the points
// stay shared.
#pragma once

#include "models/ResultRecord.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

struct CampaignRound
{
    QString campaign;  // CampaignFiles::campaignId of its folder
    int round = 0;
    QDateTime started;
    QDateTime ended;
    ResultRecord result;        // every pixel, in measuring order
    SettingsRecord run;         // the campaign's settings record
    SettingsSection saving;     // its folder and label
    SettingsSection analysis;   // pixel area and irradiance
    // The sweep files, one per pixel in measuring order, then the settings file.
    QStringList written_files;
};
