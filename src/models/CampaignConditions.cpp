/*
 * Keeps the conditions a campaign is run under: a protocol from a fixed table and a set of text
 * values, one per key, where a missing entry means the condition was not recorded. Input passes
 * through set(), which tidies and checks it before storing, while fillFromProtocol() adds the
 * table's defaults only where nothing is stored yet, so it belongs after the user's own values.
 * toSection() writes the protocol and every key, and fromStored() rebuilds the object from such a
 * section. The table, the key list and the "not recorded" marker are shared by all these steps and
 * have to stay in agreement.
 */
#include "models/CampaignConditions.h"

#include <cmath>

const QString CampaignConditions::kSection = QStringLiteral("CONDITIONS");
// Written for a missing condition and taken as missing again by set() and fromStored(). If this
// text changed, sections stored with the former one would read back as if it were a real value.
const QString CampaignConditions::kNotRecorded = QStringLiteral("not recorded");

namespace {

// These strings are the keys in stored sections as well as in KEY=VALUE input, so renaming one
// makes fromStored() miss the values saved under the old name.
const QString kProtocolKey = QStringLiteral("protocol");
const QString kLightSource = QStringLiteral("light_source");
const QString kIrradiance = QStringLiteral("irradiance");
const QString kIrradianceCheck = QStringLiteral("irradiance_check");
const QString kTemperature = QStringLiteral("temperature");
const QString kTemperatureMethod = QStringLiteral("temperature_method");
const QString kAtmosphere = QStringLiteral("atmosphere");
const QString kHumidity = QStringLiteral("humidity");
const QString kEncapsulation = QStringLiteral("encapsulation");
const QString kNotes = QStringLiteral("notes");

constexpr double kFullHumidity = 100.0;  // %

using Protocol = CampaignConditions::Protocol;

// One row of the protocol table. The strings are literals or the constant arrays below, so nothing
// here is owned or freed.
struct ProtocolInfo
{
    Protocol protocol;
    const char *name;
    CampaignConditions::Bias bias;
    // Holds characters such as °, so it must be decoded as UTF-8; the names are plain ASCII and
    // can go through QLatin1String.
    const char *text;
    // Defaults: light source, irradiance (W/m²), temperature (°C),
    // atmosphere, relative humidity (%); null or empty: none.
    const char *light_source;
    // Numbers are kept as text because they go into the values unchanged. "0" is a real default
    // (dark), while "" gives none.
    const char *irradiance;
    const char *temperature;
    const char *atmosphere;
    const char *humidity;
};

using Bias = CampaignConditions::Bias;
const char kDark[] = "None (dark between measurements)";
const char kSimulator[] = "Solar simulator";
const char kSunlight[] = "Sunlight (outdoors)";
const char kAir[] = "Ambient air";
const char kChamber[] = "Climate chamber";
const char kOutdoors[] = "Outdoor air";

// The None row must stay first, since infoOf() falls back to it. The row order is also the order
// of protocolNames().
const ProtocolInfo kProtocols[] = {
    {Protocol::None, "None", Bias::Any, "no protocol of the consensus family", "", "", "", "", ""},
    {Protocol::D1, "ISOS-D-1", Bias::Open, "dark storage at ambient conditions, open circuit", kDark, "0", "", kAir, ""},
    {Protocol::D2, "ISOS-D-2", Bias::Open, "dark storage at an elevated temperature (65 or 85 °C), open circuit",
     kDark, "0", "65", kAir, ""},
    {Protocol::D3, "ISOS-D-3", Bias::Open, "damp heat in the dark (65 or 85 °C, 85 % RH), open circuit", kDark, "0",
     "85", kChamber, "85"},
    {Protocol::L1, "ISOS-L-1", Bias::MaximumPowerOrOpen,
     "light soaking at ambient temperature, at the maximum power point or open circuit", kSimulator, "1000", "", kAir,
     ""},
    {Protocol::L2, "ISOS-L-2", Bias::MaximumPowerOrOpen,
     "light soaking at an elevated temperature (65 or 85 °C), at the maximum power point or open circuit",
     kSimulator, "1000", "65", kAir, ""},
    {Protocol::L3, "ISOS-L-3", Bias::MaximumPower,
     "light soaking at an elevated temperature (65 or 85 °C) and 50 % RH, at the maximum power point", kSimulator,
     "1000", "65", kChamber, "50"},
    {Protocol::V1, "ISOS-V-1", Bias::FixedVoltage, "electrical bias in the dark at ambient temperature", kDark, "0",
     "", kAir, ""},
    {Protocol::V2, "ISOS-V-2", Bias::FixedVoltage,
     "electrical bias in the dark at an elevated temperature (65 or 85 °C)", kDark, "0", "65", kAir, ""},
    {Protocol::V3, "ISOS-V-3", Bias::FixedVoltage, "electrical bias in the dark under damp heat (85 °C, 85 % RH)",
     kDark, "0", "85", kChamber, "85"},
    {Protocol::O1, "ISOS-O-1", Bias::MaximumPowerOrOpen,
     "outdoors, measured indoors under a simulator, at the maximum power point or open circuit", kSunlight, "", "",
     kOutdoors, ""},
    {Protocol::O2, "ISOS-O-2", Bias::MaximumPowerOrOpen,
     "outdoors, measured outdoors in sunlight, at the maximum power point or open circuit", kSunlight, "", "",
     kOutdoors, ""},
    {Protocol::O3, "ISOS-O-3", Bias::MaximumPower,
     "outdoors, measured outdoors and under a simulator, at the maximum power point", kSunlight, "", "", kOutdoors,
     ""},
};

const ProtocolInfo &infoOf(Protocol protocol)
{
    for (const ProtocolInfo &info : kProtocols) {
        if (info.protocol == protocol)
            return info;
    }
    return kProtocols[0];
}

}  // namespace

// This order is used in toSection() and in the refusal messages. The protocol is not among the
// keys: it is a separate member, so set() refuses "protocol" as a key.
const QStringList &CampaignConditions::keys()
{
    static const QStringList all{kLightSource, kIrradiance,  kIrradianceCheck, kTemperature, kTemperatureMethod,
                                 kAtmosphere,  kHumidity,    kEncapsulation,   kNotes};
    return all;
}

// An unknown key comes back unchanged, so a key added without a title still shows something.
QString CampaignConditions::title(const QString &key)
{
    if (key == kLightSource)
        return QStringLiteral("Light source");
    if (key == kIrradiance)
        return QStringLiteral("Nominal irradiance (W/m²)");
    if (key == kIrradianceCheck)
        return QStringLiteral("How the intensity was checked");
    if (key == kTemperature)
        return QStringLiteral("Temperature (°C)");
    if (key == kTemperatureMethod)
        return QStringLiteral("How the temperature was measured");
    if (key == kAtmosphere)
        return QStringLiteral("Atmosphere");
    if (key == kHumidity)
        return QStringLiteral("Relative humidity (%)");
    if (key == kEncapsulation)
        return QStringLiteral("Encapsulation");
    if (key == kNotes)
        return QStringLiteral("Notes");
    return key;
}

bool CampaignConditions::numeric(const QString &key)
{
    return key == kIrradiance || key == kTemperature || key == kHumidity;
}

QStringList CampaignConditions::protocolNames()
{
    QStringList names;
    for (const ProtocolInfo &info : kProtocols)
        names << QLatin1String(info.name);
    return names;
}

QString CampaignConditions::protocolName(Protocol protocol)
{
    return QLatin1String(infoOf(protocol).name);
}

// Case and outer spaces do not matter, and the "ISOS-" prefix may be left out: " d-1 " becomes
// "D-1", which matches "ISOS-D-1" once prefixed. Empty or unknown text gives nullopt, which is
// different from the protocol None.
std::optional<CampaignConditions::Protocol> CampaignConditions::protocolFrom(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    for (const ProtocolInfo &info : kProtocols) {
        const QString name = QString::fromLatin1(info.name).toUpper();
        if (t == name || (info.protocol != Protocol::None && QStringLiteral("ISOS-") + t == name))
            return info.protocol;
    }
    return std::nullopt;
}

CampaignConditions::Bias CampaignConditions::biasOf(Protocol protocol)
{
    return infoOf(protocol).bias;
}

QString CampaignConditions::protocolText(Protocol protocol)
{
    return QString::fromUtf8(infoOf(protocol).text);
}

// Returns false with *refusal filled in and the earlier value untouched, or true with *refusal
// left alone. refusal must not be null, as it is written without a check.
bool CampaignConditions::set(const QString &key, const QString &value, QString *refusal, const QString &name)
{
    const QString field = name.isEmpty() ? key : name;
    if (!keys().contains(key)) {
        *refusal = QStringLiteral("%1 is not a condition: use one of %2.").arg(field, keys().join(QStringLiteral(", ")));
        return false;
    }
    const QString text = value.simplified();
    // Clearing a condition removes its entry instead of storing an empty text, so contains() tells
    // whether it was recorded and fillFromProtocol() may fill it again.
    if (text.isEmpty() || text == kNotRecorded) {
        m_values.remove(key);
        return true;
    }
    if (numeric(key)) {
        const std::optional<double> number = SettingsText::readDecimal(text);
        // These limits suit irradiance; temperature replaces both and humidity only the upper one.
        // Both ends are allowed, so a humidity of 100 passes and 100.5 is refused.
        double lowest = 0.0;
        double highest = kLargestIrradiance;
        if (key == kTemperature) {
            lowest = kLowestTemperature;
            highest = kHighestTemperature;
        } else if (key == kHumidity) {
            highest = kFullHumidity;
        }
        // The finite test is needed besides the range, because NaN compares false with both
        // limits.
        if (!number || !std::isfinite(*number) || *number < lowest || *number > highest) {
            *refusal = QStringLiteral("%1 must be a number from %2 to %3, not \"%4\".")
                           .arg(title(key), QString::number(lowest), QString::number(highest), text);
            return false;
        }
    }
    // The tidied text is stored, not the number, so the digits stay as typed.
    m_values.insert(key, text);
    return true;
}

bool CampaignConditions::setPair(const QString &pair, QString *refusal)
{
    const int equals = pair.indexOf(QLatin1Char('='));
    // Covers a missing "=" (-1) and an empty key (0). Only the first "=" splits, so "notes=a=b"
    // stores "a=b", and "notes=" clears the notes.
    if (equals <= 0) {
        *refusal = QStringLiteral("A condition is KEY=VALUE, with KEY one of %1; not \"%2\".")
                       .arg(keys().join(QStringLiteral(", ")), pair);
        return false;
    }
    return set(pair.left(equals).trimmed(), pair.mid(equals + 1), refusal);
}

QString CampaignConditions::value(const QString &key) const
{
    return m_values.value(key);
}

QString CampaignConditions::shown(const QString &key) const
{
    const QString text = m_values.value(key);
    return text.isEmpty() ? kNotRecorded : text;
}

// Parses the stored text on each call; a condition not recorded gives nullopt, never 0.
std::optional<double> CampaignConditions::number(const QString &key) const
{
    return m_values.contains(key) ? SettingsText::readDecimal(m_values.value(key)) : std::nullopt;
}

QMap<QString, QString> CampaignConditions::defaults(Protocol protocol)
{
    const ProtocolInfo &info = infoOf(protocol);
    QMap<QString, QString> out;
    // Skips null and empty defaults, so the map holds only what the protocol prescribes. For
    // ISOS-L-1 that is light source, irradiance and atmosphere.
    const auto put = [&out](const QString &key, const char *text) {
        if (text && *text)
            out.insert(key, QString::fromUtf8(text));
    };
    put(kLightSource, info.light_source);
    put(kIrradiance, info.irradiance);
    put(kTemperature, info.temperature);
    put(kAtmosphere, info.atmosphere);
    put(kHumidity, info.humidity);
    return out;
}

// Filled-in values are stored like given ones. After a change of protocol, a second call therefore
// keeps those from the first.
void CampaignConditions::fillFromProtocol()
{
    const QMap<QString, QString> given = defaults(protocol);
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        if (!m_values.contains(it.key()))
            m_values.insert(it.key(), it.value());
    }
}

SettingsSection CampaignConditions::toSection() const
{
    SettingsSection section;
    section.set(kProtocolKey, protocolName(protocol));
    // Missing conditions are written too, as "not recorded", so a section always has every key.
    for (const QString &key : keys())
        section.set(key, shown(key));
    return section;
}

CampaignConditions CampaignConditions::fromStored(const StoredSection &stored)
{
    CampaignConditions conditions;
    // A missing or unknown protocol name becomes None, and the other conditions are still read.
    conditions.protocol = protocolFrom(stored.value(kProtocolKey)).value_or(Protocol::None);
    for (const QString &key : keys()) {
        const QString text = stored.value(key).simplified();
        if (!text.isEmpty() && text != kNotRecorded)
            conditions.m_values.insert(key, text);
    }
    return conditions;
}

// Values compare as text, so "65" and "65.0" count as different.
bool CampaignConditions::operator==(const CampaignConditions &other) const
{
    return protocol == other.protocol && m_values == other.m_values;
}
