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
    const char *field;  // every, dwell, sample, outage, duration, until, hold, tracker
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
    };
    return cases;
}

// The words a front end that names `field` as `name` shows for `c`.
inline QString campaignFieldRefusal(const CampaignFieldCase &c, const QString &name)
{
    const QString says = QString::fromUtf8(c.says);
    return says.startsWith(QLatin1Char(' ')) ? name + says : says;
}
