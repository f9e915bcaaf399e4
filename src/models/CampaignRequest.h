// What starts or resumes a stability campaign, the same for the campaign
// window and mireth-cli campaign: the campaign's fields read into its
// settings with one set of refusal texts (each front end names its own
// fields in them), and a stored campaign made ready to go on in the folder
// where it is now, at a new instrument address when one is given.
#pragma once

#include "models/CampaignConditionsRequest.h"
#include "models/CampaignSettings.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>

#include <optional>

class CampaignRequest
{
public:
    // A field as the user gave it, and how the front end names it in a
    // refusal ("--every", "\"Sweep every\""). No text: the default.
    struct Field
    {
        QString name;
        std::optional<QString> text;
    };
    struct Fields
    {
        Field every;
        Field dwell;
        Field sample;
        Field outage;
        Field duration;
        Field until;
        Field hold;     // "mpp", "voc" or a voltage
        Field tracker;  // "settling" or "perturb-observe", with a step and a delay
        // The protocol, conditions and reference pixel, with refusal texts
        // of their own that name no field.
        CampaignConditionsRequest conditions;
    };

    // What a campaign of `record` measures, a line each: the instrument, the
    // sweep, the second channel, the pixels, the folder and the label.
    static QString summaryText(const SettingsRecord &record);

    // The settings of the fields; nullopt with *refusal, one line.
    static std::optional<CampaignSettings> settingsOf(const Fields &fields, QString *refusal);

    struct Resume
    {
        SettingsRecord record;  // its folder and label those it is found under
        SettingsSection analysis;
        CampaignSettings settings;
        QDateTime started;
        // Each stored value taken otherwise than it was written, one line each.
        QStringList changes;
        QString refusal;  // why it cannot be resumed; empty when it can
        bool no_address = false;  // refused: neither the campaign nor the caller names an instrument
    };
    // The campaign stored in `folder`; `address`, when given, replaces the
    // instrument it was started with.
    static Resume resume(const QString &folder, const std::optional<QString> &address = std::nullopt);

    // A resume declined: the outputs of the campaign's instrument switched
    // off (it may have ended without), unless another program measures
    // with it now. What happened, as a sentence.
    static QString switchOffLeftOver(const QString &folder);
};
