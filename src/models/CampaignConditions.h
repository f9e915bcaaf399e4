// The conditions a campaign ages its cells under, as a reviewer asks for
// them before a lifetime can be compared: the protocol of the consensus
// family (ISOS: D dark storage, L light soaking, V bias in the dark, O
// outdoor; levels 1 to 3), the light source and its nominal irradiance and
// how that was checked, the temperature and how it was measured, the
// atmosphere, the relative humidity, the encapsulation and notes. A
// protocol fills the fields nobody gave with its own defaults, and says how
// the cells are to be biased between measurements; a campaign whose hold
// says otherwise is refused. Kept in the campaign's INI file as its
// CONDITIONS section, a field nobody filled written as not recorded. Read
// by one parser for the window and mireth-cli alike.
#pragma once

#include "util/SettingsRecord.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class CampaignConditions
{
public:
    enum class Protocol { None, D1, D2, D3, L1, L2, L3, V1, V2, V3, O1, O2, O3 };
    // How a protocol biases the cells between measurements.
    enum class Bias { Any, Open, MaximumPower, MaximumPowerOrOpen, FixedVoltage };

    static const QString kSection;      // "CONDITIONS"
    static const QString kNotRecorded;  // "not recorded"

    // The fields' keys, in the order of the consensus checklist:
    // light_source, irradiance, irradiance_check, temperature,
    // temperature_method, atmosphere, humidity, encapsulation, notes.
    static const QStringList &keys();
    // For people: "Light source", "Nominal irradiance (W/m²)", ...
    static QString title(const QString &key);
    // The fields that are numbers: irradiance, temperature, humidity.
    static bool numeric(const QString &key);

    // "None", "ISOS-D-1", ... "ISOS-O-3", in that order.
    static QStringList protocolNames();
    static QString protocolName(Protocol protocol);
    // A name as users type it ("ISOS-L-2", "isos-l-2", "L-2", "none").
    static std::optional<Protocol> protocolFrom(const QString &text);
    static Bias biasOf(Protocol protocol);
    // What the protocol does, for people: "light soaking at 65 °C ...".
    static QString protocolText(Protocol protocol);

    Protocol protocol = Protocol::None;

    // A field as given; false, with *refusal (one line, naming the field
    // as `name`), for an unknown key or a number out of its range. An empty
    // value clears the field. Line breaks become spaces.
    bool set(const QString &key, const QString &value, QString *refusal, const QString &name = QString());
    // "KEY=VALUE", as --condition takes it.
    bool setPair(const QString &pair, QString *refusal);
    // The field's text; empty when nobody filled it.
    QString value(const QString &key) const;
    // The field as written: its text, or "not recorded".
    QString shown(const QString &key) const;
    // A number field as a number, when it holds one.
    std::optional<double> number(const QString &key) const;

    // The protocol's defaults put in the fields nobody filled.
    void fillFromProtocol();
    // The defaults of a protocol (empty: none).
    static QMap<QString, QString> defaults(Protocol protocol);

    // The CONDITIONS section: the protocol and every field.
    SettingsSection toSection() const;
    // From a stored section; a folder from before conditions has none and
    // reads as nothing recorded. Values that do not read are kept as text.
    static CampaignConditions fromStored(const StoredSection &stored);

    bool operator==(const CampaignConditions &other) const;
    bool operator!=(const CampaignConditions &other) const { return !(*this == other); }

    // Ranges the number fields must lie in.
    static constexpr double kLargestIrradiance = 10000.0;  // W/m²
    static constexpr double kLowestTemperature = -100.0;   // °C
    static constexpr double kHighestTemperature = 300.0;   // °C

private:
    QMap<QString, QString> m_values;
};
