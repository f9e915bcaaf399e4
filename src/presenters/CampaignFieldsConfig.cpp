/*
 * Keeps the campaign window's fields and the unfinished campaign's folder in one group of the
 * settings store, and turns the fields into a campaign request. Fields are stored and read back as
 * they stand, without a check here. The request gives each main field a quoted label and marks
 * empty ones as absent. The Conditions tab gets its protocols, fields and placeholders from the
 * campaign conditions model.
 */
#include "presenters/CampaignFieldsConfig.h"

#include "models/CampaignSettings.h"
#include "util/TimeText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>

// The fields and the unfinished folder share this group. Changing the group or a key would leave
// behind what earlier sessions stored.
const char *const CampaignFieldsConfig::kSettingsGroup = "presenters.CampaignPresenter";
const char *const CampaignFieldsConfig::kUnfinishedKey = "unfinished_folder";

namespace {

// read and write both go through these names, so a field keeps its value only while both use the
// same key.
const char *const kEveryKey = "every";
const char *const kHoldKey = "hold";
const char *const kHoldVoltageKey = "hold_voltage";
const char *const kDwellKey = "dwell";
const char *const kSampleKey = "sample";
const char *const kDurationKey = "duration";
const char *const kUntilKey = "until";
const char *const kOutageKey = "outage";
const char *const kProtocolKey = "protocol";
const char *const kConditionsKey = "conditions";
const char *const kReferencePixelKey = "reference_pixel";
const char *const kReferenceIscKey = "reference_isc";

}  // namespace

CampaignView::Fields CampaignFieldsConfig::read()
{
    const CampaignSettings defaults;
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    CampaignView::Fields fields;
    // The defaults are durations, but the window's fields hold text, so they pass through
    // durationText before they serve as a fallback.
    fields.every = settings.value(QLatin1String(kEveryKey), TimeText::durationText(defaults.every)).toString();
    fields.hold = settings.value(QLatin1String(kHoldKey), QStringLiteral("mpp")).toString();
    fields.hold_voltage = settings.value(QLatin1String(kHoldVoltageKey), 0.0).toDouble();
    fields.dwell = settings.value(QLatin1String(kDwellKey), TimeText::durationText(defaults.dwell)).toString();
    fields.sample = settings.value(QLatin1String(kSampleKey), TimeText::durationText(defaults.sample)).toString();
    // No default is given for this one or the stop limit: empty text means that none was set, and
    // request passes it on as absent.
    fields.duration = settings.value(QLatin1String(kDurationKey)).toString();
    fields.until = settings.value(QLatin1String(kUntilKey)).toString();
    fields.outage = settings.value(QLatin1String(kOutageKey), TimeText::durationText(defaults.outage)).toString();
    fields.protocol = settings.value(QLatin1String(kProtocolKey)).toString();
    fields.conditions = settings.value(QLatin1String(kConditionsKey)).toStringList();
    fields.reference_pixel = settings.value(QLatin1String(kReferencePixelKey)).toString();
    fields.reference_isc = settings.value(QLatin1String(kReferenceIscKey)).toString();
    settings.endGroup();
    return fields;
}

void CampaignFieldsConfig::write(const CampaignView::Fields &fields)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // A field left empty is stored as empty text. The key then exists, so read returns the empty
    // text and not the default.
    settings.setValue(QLatin1String(kEveryKey), fields.every);
    settings.setValue(QLatin1String(kHoldKey), fields.hold);
    settings.setValue(QLatin1String(kHoldVoltageKey), fields.hold_voltage);
    settings.setValue(QLatin1String(kDwellKey), fields.dwell);
    settings.setValue(QLatin1String(kSampleKey), fields.sample);
    settings.setValue(QLatin1String(kDurationKey), fields.duration);
    settings.setValue(QLatin1String(kUntilKey), fields.until);
    settings.setValue(QLatin1String(kOutageKey), fields.outage);
    settings.setValue(QLatin1String(kProtocolKey), fields.protocol);
    settings.setValue(QLatin1String(kConditionsKey), fields.conditions);
    settings.setValue(QLatin1String(kReferencePixelKey), fields.reference_pixel);
    settings.setValue(QLatin1String(kReferenceIscKey), fields.reference_isc);
    settings.endGroup();
}

QString CampaignFieldsConfig::unfinishedFolder()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    return settings.value(QLatin1String(kUnfinishedKey)).toString();
}

void CampaignFieldsConfig::setUnfinished(const QString &folder)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // No folder is recorded by removing the key, which unfinishedFolder reads back as empty text.
    if (folder.isEmpty())
        settings.remove(QLatin1String(kUnfinishedKey));
    else
        settings.setValue(QLatin1String(kUnfinishedKey), folder);
    settings.endGroup();
    // Written out at once, so the record is there even if the program dies during the campaign
    // that it names.
    settings.sync();
}

CampaignRequest::Fields CampaignFieldsConfig::request(const CampaignView::Fields &fields)
{
    // The name is put in quotes as the window labels the field. Empty text becomes nullopt, so
    // "not given" stays apart from a value that cannot be read.
    const auto field = [](const QString &name, const QString &text) {
        return CampaignRequest::Field{QLatin1Char('"') + name + QLatin1Char('"'),
                                      text.isEmpty() ? std::nullopt : std::optional<QString>(text)};
    };
    CampaignRequest::Fields request;
    request.every = field(QStringLiteral("Sweep every"), fields.every);
    request.dwell = field(QStringLiteral("Dwell per pixel"), fields.dwell);
    request.sample = field(QStringLiteral("Sample every"), fields.sample);
    request.outage = field(QStringLiteral("Outage limit"), fields.outage);
    request.duration = field(QStringLiteral("Duration"), fields.duration);
    request.until = field(QStringLiteral("Stop below"), fields.until);
    // For a fixed voltage the request carries the number in place of the word; other modes go
    // through as their own word, such as mpp. Seventeen significant digits bring a double back
    // unchanged: 0.1 is written as 0.10000000000000001.
    request.hold = field(QStringLiteral("Hold"), fields.hold == QLatin1String("voltage")
                                                     ? QString::number(fields.hold_voltage, 'g', 17)
                                                     : fields.hold);
    // The conditions go over as plain text without a label, empty ones included.
    request.conditions.protocol = fields.protocol;
    request.conditions.conditions = fields.conditions;
    request.conditions.reference_pixel = fields.reference_pixel;
    request.conditions.reference_isc = fields.reference_isc;
    return request;
}

void CampaignFieldsConfig::setUpConditions(CampaignView *view)
{
    view->setProtocols(CampaignConditions::protocolNames());
    // Titles are gathered in the order of keys(), so both lists match index by index; the
    // placeholders below rely on that same order.
    QStringList titles;
    for (const QString &key : CampaignConditions::keys())
        titles << CampaignConditions::title(key);
    view->setConditionFields(CampaignConditions::keys(), titles);
    const auto show_defaults = [view](const QString &name) {
        using Protocol = CampaignConditions::Protocol;
        // A name that is no known protocol is treated as Protocol::None, so the placeholders can
        // still be filled.
        const QMap<QString, QString> given =
            CampaignConditions::defaults(CampaignConditions::protocolFrom(name).value_or(Protocol::None));
        const QStringList keys = CampaignConditions::keys();
        // Bounded by both lists, as the number of edits belongs to the view. A key without a
        // default from the protocol shows kNotRecorded.
        for (int k = 0; k < keys.size() && k < view->condition_edits.size(); ++k)
            view->condition_edits.at(k)->setPlaceholderText(given.value(keys.at(k), CampaignConditions::kNotRecorded));
    };
    // With the view as context, the connection ends when the view does, and the lambda cannot use
    // its pointer after that.
    QObject::connect(view->protocol_box, &QComboBox::currentTextChanged, view, show_defaults);
}
