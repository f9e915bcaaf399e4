/*
 * Holds the run's options as ordered, typed values and converts them to and from stored text. A
 * record keeps sections and a section keeps keys in the same way: a list remembers the order of
 * first insertion while a map holds the contents. Sections are handed out as copies, so a change
 * reaches the record only when the section is put back with setSection. Writing goes through
 * settingText; the readers at the end take text back by kind and return nullopt for text they
 * refuse.
 */
#include "util/SettingsRecord.h"

#include "vantrel/TextForm.h"

#include <QDir>
#include <QRegularExpression>

#include <cmath>

namespace {
// Joins several lambdas into one callable whose overload is picked by argument type; the deduction
// guide below lets the lambdas' types be left out.
template <class... Ts> struct Overload : Ts... { using Ts::operator()...; };
template <class... Ts> Overload(Ts...) -> Overload<Ts...>;
}  // namespace

QString settingText(const SettingValue &value)
{
    // The bool case must stay: without it a bool would be promoted to int and written by the int
    // case.
    return std::visit(Overload{
        [](int v) { return vantrel::textForm(v); },
        [](double v) { return vantrel::textForm(v); },
        [](bool v) { return vantrel::textForm(v); },
        [](const QString &v) { return v; },
        [](const IntList &v) {
            // An empty list gives "[]", which readIntegerList reads back as an empty list.
            QStringList parts;
            for (int n : v)
                parts << QString::number(n);
            return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
        },
    }, value);
}

void SettingsSection::set(const QString &key, const SettingValue &value)
{
    // Setting a key again replaces its value but keeps its place in the order.
    if (!m_values.contains(key))
        m_keys << key;
    m_values.insert(key, value);
}

bool SettingsSection::contains(const QString &key) const
{
    return m_values.contains(key);
}

SettingValue SettingsSection::value(const QString &key) const
{
    // Where assertions are compiled out, a missing key yields a default SettingValue, which is the
    // int 0, so check contains first when the key may be absent.
    Q_ASSERT(m_values.contains(key));
    return m_values.value(key);
}

// The kind must match exactly, as std::get throws std::bad_variant_access otherwise: an int 0
// cannot be read with toBool.
int SettingsSection::toInt(const QString &key) const { return std::get<int>(value(key)); }
double SettingsSection::toDouble(const QString &key) const
{
    // A real setting may arrive as a whole number (a spin box set from an integer).
    const SettingValue v = value(key);
    if (const int *n = std::get_if<int>(&v))
        return *n;
    return std::get<double>(v);
}
bool SettingsSection::toBool(const QString &key) const { return std::get<bool>(value(key)); }
QString SettingsSection::toText(const QString &key) const { return std::get<QString>(value(key)); }
IntList SettingsSection::toIntList(const QString &key) const { return std::get<IntList>(value(key)); }

bool SettingsSection::operator==(const SettingsSection &other) const
{
    // Order and kind both count: the same keys set in another order, or an int 0 against a real
    // 0.0, make two sections unequal.
    return m_keys == other.m_keys && m_values == other.m_values;
}

QString SettingsRecord::address() const
{
    const SettingsSection s = system();
    return s.contains(QStringLiteral("address")) ? s.toText(QStringLiteral("address")) : QString();
}

void SettingsRecord::setAddress(const QString &address)
{
    // This is a copy, empty when the record has no such section; putting it back then adds the
    // section at the end.
    SettingsSection s = system();
    s.set(QStringLiteral("address"), address);
    setSection(kSystem, s);
}

IntList SettingsRecord::pixels() const
{
    const SettingsSection s = device();
    return s.contains(QStringLiteral("pixel_list")) ? s.toIntList(QStringLiteral("pixel_list")) : IntList();
}

void SettingsRecord::setPixels(const IntList &pixels)
{
    SettingsSection s = device();
    s.set(QStringLiteral("pixel_list"), pixels);
    setSection(kDevice, s);
}

bool SettingsRecord::secondaryCurrent() const
{
    const SettingsSection s = secondary();
    return s.contains(QStringLiteral("second_i")) && s.toBool(QStringLiteral("second_i"));
}

QString SettingsRecord::saveFolder() const
{
    const SettingsSection s = saving();
    return s.contains(QStringLiteral("save_directory")) ? s.toText(QStringLiteral("save_directory")) : QString();
}

QString SettingsRecord::label() const
{
    const SettingsSection s = saving();
    return s.contains(QStringLiteral("device_name")) ? s.toText(QStringLiteral("device_name")) : QString();
}

const QStringList &SettingsRecord::sectionOrder()
{
    static const QStringList order{kSystem, kMeasurement, kSecondary, kDevice, kSaving};
    return order;
}

void SettingsRecord::setSection(const QString &name, const SettingsSection &section)
{
    if (!m_sections.contains(name))
        m_names << name;
    m_sections.insert(name, section);
}

bool SettingsRecord::contains(const QString &name) const
{
    return m_sections.contains(name);
}

SettingsSection SettingsRecord::section(const QString &name) const
{
    // An unknown name gives an empty section, which is why the getters above need only test for
    // their key.
    return m_sections.value(name);
}

bool SettingsRecord::operator==(const SettingsRecord &other) const
{
    return m_names == other.m_names && m_sections == other.m_sections;
}

SettingsRecord SettingsRecord::firstRun()
{
    // The literal fixes each value's kind: 0.0 is real, 0 an integer, false a boolean. Texts are
    // passed as QString because a bare literal is a pointer, which can convert to bool.
    SettingsSection system;
    system.set("address", QString());
    system.set("primary_smu_no", 0);
    system.set("i_range", 0);
    system.set("osr", 5);

    SettingsSection measurement;
    measurement.set("start_v", 0.0);
    measurement.set("end_v", 1.0);
    measurement.set("inc_v", 0.1);
    measurement.set("settle_time", 0.0);
    measurement.set("hysteresis", 0);

    SettingsSection secondary;
    secondary.set("secondary_smu", false);
    secondary.set("second_v", 0.0);
    secondary.set("second_i", false);
    secondary.set("second_i_range", 0);
    secondary.set("second_osr", 5);

    SettingsSection device;
    device.set("switching", 0);
    device.set("pixel_list", IntList{1, 2, 3, 4});

    SettingsSection saving;
    saving.set("auto_save", 1);
    saving.set("save_directory", QDir::toNativeSeparators(QDir::homePath()));
    saving.set("device_name", QStringLiteral("Device 1"));

    // Added in the order of sectionOrder(), since the record keeps insertion order and compares
    // it.
    SettingsRecord record;
    record.setSection(kSystem, system);
    record.setSection(kMeasurement, measurement);
    record.setSection(kSecondary, secondary);
    record.setSection(kDevice, device);
    record.setSection(kSaving, saving);
    return record;
}

namespace SettingsText {

std::optional<int> readInteger(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    // The pattern does not limit the size: "3000000000" matches but does not fit an int, so the
    // conversion decides.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> readDecimal(const QString &text)
{
    // The usual decimal forms, [+-]?([0-9]+.?[0-9]*|.[0-9]+)([eE][+-]?[0-9]+)?
    // between blanks; special values are not settings. Scanned by hand: a
    // campaign's trends file holds millions of these, and a regular
    // expression per field made reading one take seconds.
    const auto digit = [&text](int k) { return text.at(k) >= QLatin1Char('0') && text.at(k) <= QLatin1Char('9'); };
    const auto sign = [&text](int k) { return text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-'); };
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    int k = begin;
    if (k < end && sign(k))
        ++k;
    // Digits are counted on both sides of the point, as either side may be empty: "5." and ".5"
    // pass, "." does not. "-0.25" gives whole 1 and fraction 2.
    int whole = 0;
    for (; k < end && digit(k); ++k)
        ++whole;
    int fraction = 0;
    if (k < end && text.at(k) == QLatin1Char('.')) {
        for (++k; k < end && digit(k); ++k)
            ++fraction;
    }
    if (whole == 0 && fraction == 0)
        return std::nullopt;
    if (k < end && (text.at(k) == QLatin1Char('e') || text.at(k) == QLatin1Char('E'))) {
        ++k;
        if (k < end && sign(k))
            ++k;
        int exponent = 0;
        for (; k < end && digit(k); ++k)
            ++exponent;
        // An exponent needs a digit, so "1e" and "1e-" are refused.
        if (exponent == 0)
            return std::nullopt;
    }
    // Anything left over refuses the text, such as the unit in "1.0 V".
    if (k != end)
        return std::nullopt;
    bool ok = false;
    const double value = text.mid(begin, end - begin).toDouble(&ok);
    // Well-formed text can still be out of range, as "1e999" is.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<IntList> readIntegerList(const QString &text)
{
    const QString t = text.trimmed();
    if (!t.startsWith('[') || !t.endsWith(']'))
        return std::nullopt;
    const QString inner = t.mid(1, t.size() - 2);
    IntList out;
    // Handled before the split, which would give one empty piece for "[]" and so refuse it.
    if (inner.trimmed().isEmpty())
        return out;
    for (const QString &piece : inner.split(',')) {
        const auto n = readInteger(piece);
        // One bad piece refuses the whole list, so "[1,,2]" and "[1, 2,]" give nullopt, not a
        // shorter list.
        if (!n)
            return std::nullopt;
        out << *n;
    }
    return out;
}

bool readOnUnlessFalse(const StoredSection &section, const QString &key)
{
    // The comparison is case-sensitive: "false", "0" and an empty text all read as on.
    return section.contains(key) && section.value(key) != QStringLiteral("False");
}

}  // namespace SettingsText
