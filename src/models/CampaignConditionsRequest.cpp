/*
 * Turns the text fields into typed values in a fixed order: protocol, condition pairs, protocol
 * defaults, reference pixel, reference current. The first field that does not parse ends the call
 * with its refusal text, and the results are gathered in locals until all of them have parsed.
 */
#include "models/CampaignConditionsRequest.h"

#include "util/SettingsRecord.h"

QString CampaignConditionsRequest::applyTo(CampaignSettings &settings) const
{
    CampaignConditions taken;
    if (!protocol.trimmed().isEmpty()) {
        const std::optional<CampaignConditions::Protocol> chosen = CampaignConditions::protocolFrom(protocol);
        if (!chosen)
            return QStringLiteral("The protocol \"%1\" is not known: use one of %2.")
                .arg(protocol.trimmed(), CampaignConditions::protocolNames().join(QStringLiteral(", ")));
        taken.protocol = *chosen;
    }
    for (const QString &pair : conditions) {
        QString refusal;
        if (!taken.setPair(pair, &refusal))
            return refusal;
    }
    // Run after the pairs, so a pair with an empty value, which clears its field, still ends up
    // with the protocol's default.
    taken.fillFromProtocol();

    int pixel = 0;
    if (!reference_pixel.trimmed().isEmpty()) {
        const std::optional<int> number = SettingsText::readInteger(reference_pixel.trimmed());
        if (!number)
            return QStringLiteral("The reference pixel is a pixel's number, 1 to %1; not \"%2\".")
                .arg(CampaignSettings::kLargestPixel)
                .arg(reference_pixel.trimmed());
        pixel = *number;
    }
    std::optional<double> isc;
    if (!reference_isc.trimmed().isEmpty()) {
        isc = SettingsText::readDecimal(reference_isc.trimmed());
        if (!isc)
            return QStringLiteral("The reference cell's current at 1000 W/m² is a current in amperes, such as "
                                  "0.012; not \"%1\".")
                .arg(reference_isc.trimmed());
    }
    // A parse refusal leaves the caller's settings as they were. problem() judges the stored
    // result, so its refusal comes back with these three already assigned.
    settings.conditions = taken;
    settings.reference_pixel = pixel;
    settings.reference_isc = isc;
    return settings.problem();
}
