/*
 * Turns a snapshot of a campaign into status text. text() collects the parts that apply and joins
 * them with commas, taking the activity from activityText(), so a part that is left out leaves no
 * gap. Both only read the members; which of pixel, hold_voltage and unreachable_since counts
 * depends on activity.
 */
#include "models/CampaignStatus.h"

#include "util/TimeText.h"
#include "vantrel/TextForm.h"

#include <QStringList>

QString CampaignStatus::activityText() const
{
    switch (activity) {
    case Activity::Starting:
        return QStringLiteral("Starting");
    case Activity::Sweeping:
        return pixel > 0 ? QStringLiteral("Sweeping pixel %1").arg(pixel) : QStringLiteral("Setting up the round");
    case Activity::Tracking:
        return QStringLiteral("Tracking pixel %1").arg(pixel);
    case Activity::HoldingOpen:
        return QStringLiteral("Holding the pixels at open circuit");
    case Activity::HoldingVoltage:
        return QStringLiteral("Holding the pixels at %1 V").arg(vantrel::textForm(hold_voltage));
    case Activity::Waiting:
        return QStringLiteral("Waiting for the next round");
    case Activity::Unreachable:
        return QStringLiteral("Instrument unreachable since %1, retrying")
            .arg(unreachable_since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    case Activity::Ended:
        return QStringLiteral("Ended");
    }
    // Reached only if activity holds none of the named values. The switch has no default, so a
    // compiler can warn when a new activity is not handled.
    return QString();
}

QString CampaignStatus::text() const
{
    QStringList parts;
    if (round > 0)
        parts << QStringLiteral("Round %1").arg(round);
    parts << activityText() << QStringLiteral("elapsed ") + TimeText::clockText(elapsed);
    if (next_round_in)
        parts << QStringLiteral("next round in ") + TimeText::clockText(*next_round_in);
    // At most one of these is shown: a finishing round hides time_left even when it is set.
    if (finishing_round)
        parts << QStringLiteral("duration over, finishing this round");
    else if (time_left)
        parts << TimeText::clockText(*time_left) + QStringLiteral(" left");
    return parts.join(QStringLiteral(", "));
}
