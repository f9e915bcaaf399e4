// The campaign's fields as the user may get them wrong: one table for the
// parser itself, the campaign window and mireth-cli campaign, so that both
// front ends refuse the same input with the same words. A refusal that
// begins with a space follows the field's own name ("--until", "\"Stop
// below\""); any other is found as it stands.
#pragma once

#include <QString>
#include <QVector>

struct CampaignFieldCase
{
    const char *row;
    // every, dwell, sample, outage, duration, until, hold, tracker, and
    // protocol, condition, reference_pixel, reference_isc (whose refusals
    // name no field)
    const char *field;
    const char *text;
    const char *says;
};

inline const QVector<CampaignFieldCase> &campaignFieldCases()
{
    static const QVector<CampaignFieldCase> cases{
        {"a duration without a unit", "every", "10", " takes a duration: a number and a unit"},
        {"a duration in words", "duration", "2 days", " takes a duration"},
        {"an unknown unit", "sample", "5x", " takes a duration"},
        {"a negative duration", "duration", "-5m", " takes a duration"},
        {"no dwell", "dwell", "0s", "dwell time must be"},
        {"a fraction above 1", "until", "1.5", "at most 1"},
        {"a fraction that is a word", "until", "most",
         " takes a fraction of the first Pmax such as 0.8; not \"most\"."},
        {"a hold that is none", "hold", "sometimes", " takes mpp, voc or a voltage; not \"sometimes\"."},
        {"a hold voltage too high", "hold", "20", "hold voltage must"},
        {"a tracker that is none", "tracker", "sometimes", " takes settling or perturb-observe"},
        {"a protocol that is none", "protocol", "ISOS-X-9", "The protocol \"ISOS-X-9\" is not known"},
        {"a dark protocol, held at MPP", "protocol", "d-1", "ISOS-D-1 keeps the cells open in the dark"},
        {"a condition that is none", "condition", "colour=blue", "colour is not a condition"},
        {"a condition without a value", "condition", "notes", "A condition is KEY=VALUE"},
        {"humidity above 100 %", "condition", "humidity=120", "Relative humidity (%) must be a number from 0 to 100"},
        {"a reference pixel that is a word", "reference_pixel", "first", "The reference pixel is a pixel's number"},
        {"a reference pixel beyond the board", "reference_pixel", "13", "The reference pixel must be one of 1 to 12"},
        {"a reference current without its pixel", "reference_isc", "0.01", "needs a reference pixel"},
        {"a reference current that is a word", "reference_isc", "bright", "is a current in amperes"},
    };
    return cases;
}

// The words a front end that names `field` as `name` shows for `c`.
inline QString campaignFieldRefusal(const CampaignFieldCase &c, const QString &name)
{
    const QString says = QString::fromUtf8(c.says);
    return says.startsWith(QLatin1Char(' ')) ? name + says : says;
}
