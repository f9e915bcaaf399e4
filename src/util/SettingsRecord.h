// The settings record: every measurement option, as one snapshot that travels
// from the panels to the presenter, the engine, the profiles and the settings
// file. Sections and keys keep their fixed order; each value has one kind.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <variant>

using IntList = QVector<int>;

// integer, real, boolean, text, list of integers
using SettingValue = std::variant<int, double, bool, QString, IntList>;

// Stored text of a value by its kind ("0.1", "True", "[1, 2, 3, 4]").
QString settingText(const SettingValue &value);

// One section: keys in their fixed order.
class SettingsSection
{
public:
    void set(const QString &key, const SettingValue &value);
    bool contains(const QString &key) const;
    SettingValue value(const QString &key) const;  // asserts the key exists

    int toInt(const QString &key) const;
    double toDouble(const QString &key) const;
    bool toBool(const QString &key) const;
    QString toText(const QString &key) const;
    IntList toIntList(const QString &key) const;

    const QStringList &keys() const { return m_keys; }
    bool operator==(const SettingsSection &other) const;

private:
    QStringList m_keys;
    QMap<QString, SettingValue> m_values;
};

// The whole record: the five sections in the order they are collected and written.
class SettingsRecord
{
public:
    // The sections by name, as settings files and profiles write them.
    static inline const QString kSystem = QStringLiteral("SYSTEM");
    static inline const QString kMeasurement = QStringLiteral("MEASUREMENT");
    static inline const QString kSecondary = QStringLiteral("SECONDARY");
    static inline const QString kDevice = QStringLiteral("DEVICE");
    static inline const QString kSaving = QStringLiteral("SAVING");
    static const QStringList &sectionOrder();  // SYSTEM, MEASUREMENT, SECONDARY, DEVICE, SAVING

    SettingsSection system() const { return section(kSystem); }
    SettingsSection measurement() const { return section(kMeasurement); }
    SettingsSection secondary() const { return section(kSecondary); }
    SettingsSection device() const { return section(kDevice); }
    SettingsSection saving() const { return section(kSaving); }

    // The values both front ends, the journal and the history read of a
    // record; empty (or false) where the record lacks them.
    QString address() const;
    void setAddress(const QString &address);
    IntList pixels() const;
    void setPixels(const IntList &pixels);
    bool secondaryCurrent() const;  // the second channel's current is read at each step
    QString saveFolder() const;
    QString label() const;

    void setSection(const QString &name, const SettingsSection &section);
    bool contains(const QString &name) const;
    SettingsSection section(const QString &name) const;
    const QStringList &sections() const { return m_names; }

    // What the panels hold when first built (save_directory: the home folder).
    static SettingsRecord firstRun();

    bool operator==(const SettingsRecord &other) const;

private:
    QStringList m_names;
    QMap<QString, SettingsSection> m_sections;
};

// A section as read back from a profile: key -> stored text (keys lower case).
using StoredSection = QMap<QString, QString>;
// A whole profile as read back: section name -> stored section.
using StoredProfile = QMap<QString, StoredSection>;

// Reading stored texts back by kind; nullopt when the text is not of the kind.
namespace SettingsText {
std::optional<int> readInteger(const QString &text);        // " 5 " ok; "1.0", "True" refused
std::optional<double> readDecimal(const QString &text);     // "1", "1.0", "-0.25", "1e-3"
std::optional<IntList> readIntegerList(const QString &text);  // "[1, 2, 3]", "[]"
// Secondary On/Off keys: Off only when the key is absent or exactly "False".
bool readOnUnlessFalse(const StoredSection &section, const QString &key);
}  // namespace SettingsText
