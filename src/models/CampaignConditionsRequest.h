// The fields of a campaign that put its results on record, as a front end
// takes them in as text: the protocol, the conditions (KEY=VALUE each), the
// reference pixel and the reference cell's calibrated current. One parser
// with one set of refusal texts for the campaign window and mireth-cli.
#pragma once

#include "models/CampaignSettings.h"

#include <QString>
#include <QStringList>

class CampaignConditionsRequest
{
public:
    QString protocol;         // a protocol's name ("ISOS-L-2", "L-2"); empty: none
    QStringList conditions;   // "KEY=VALUE" each; a later one wins
    QString reference_pixel;  // empty or "0": none
    QString reference_isc;    // A at 1000 W/m²; empty: not calibrated

    // Into `settings`, the protocol's defaults put in the fields nobody
    // filled; empty when taken, otherwise why not, one line. Checks the
    // settings as a whole too (a hold the protocol does not allow).
    QString applyTo(CampaignSettings &settings) const;
};
