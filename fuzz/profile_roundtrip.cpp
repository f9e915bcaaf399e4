// Fuzz target: random settings records written with configText and read back
// with parseConfigText. A record is either refused for a reason the writer
// documents, or reads back with every section, key and value in place (keys
// in lower case, values without surrounding white space).
#include "FuzzInput.h"

#include "util/FileFunctions.h"
#include "vantrel/TextForm.h"

#include <QSet>

using FileFunctions::ConfigReadResult;

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A name from the usual key and section names, or made of tricky characters.
QString name(fuzz::Input &in)
{
    static const QStringList usual{QStringLiteral("SYSTEM"), QStringLiteral("address"),
                                   QStringLiteral("i_range"), QStringLiteral("Pixel_List"),
                                   QStringLiteral("device_name"), QStringLiteral("SAVING")};
    if (in.below(4) == 0)
        return usual.at(int(in.below(unsigned(usual.size()))));
    return in.text(8, fuzz::trickyPalette());
}

SettingValue value(fuzz::Input &in)
{
    switch (in.below(5)) {
    case 0:
        return in.raw<int>();
    case 1:
        return in.raw<double>();
    case 2:
        return in.flag();
    case 3: {
        IntList list;
        const unsigned n = in.below(5);
        for (unsigned i = 0; i < n; ++i)
            list << in.raw<qint8>();
        return list;
    }
    default:
        return in.text(16, fuzz::trickyPalette());
    }
}

// Why the writer must refuse the record, or empty when it can be stored.
QString refusal(const SettingsRecord &record)
{
    for (const QString &section : record.sections()) {
        if (section.isEmpty() || hasLineBreak(section))
            return QStringLiteral("section name ") + fuzz::shown(section);
        QSet<QString> seen;
        const SettingsSection s = record.section(section);
        for (const QString &key : s.keys()) {
            const QString k = key.toLower();
            if (k.isEmpty() || k != k.trimmed() || hasLineBreak(k) || k.contains(QLatin1Char('='))
                || k.contains(QLatin1Char(':')) || k.startsWith(QLatin1Char('#'))
                || k.startsWith(QLatin1Char(';')) || k.startsWith(QLatin1Char('[')) || seen.contains(k))
                return QStringLiteral("key ") + fuzz::shown(key);
            seen.insert(k);
            if (hasLineBreak(settingText(s.value(key))))
                return QStringLiteral("value ") + fuzz::shown(settingText(s.value(key)));
        }
    }
    return QString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    SettingsRecord record;
    const unsigned sections = in.below(6);
    for (unsigned i = 0; i < sections && !in.atEnd(); ++i) {
        SettingsSection section;
        const unsigned keys = in.below(6);
        for (unsigned k = 0; k < keys && !in.atEnd(); ++k)
            section.set(name(in), value(in));
        record.setSection(name(in), section);
    }

    const std::optional<QByteArray> bytes = FileFunctions::configText(record);
    const QString why = refusal(record);
    FUZZ_EXPECT(bytes.has_value() == why.isEmpty(),
                bytes ? QStringLiteral("written although ") + why : QStringLiteral("refused a storable record"));
    if (!bytes)
        return 0;

    const ConfigReadResult read = FileFunctions::parseConfigText(*bytes);
    const QString text = fuzz::utf8(*bytes);
    FUZZ_EXPECT(read.status == ConfigReadResult::Status::Ok, read.problem + QLatin1Char(' ') + fuzz::shown(text));

    StoredProfile expected;
    for (const QString &sectionName : record.sections()) {
        StoredSection stored;
        const SettingsSection s = record.section(sectionName);
        for (const QString &key : s.keys())
            stored.insert(key.toLower(), settingText(s.value(key)).trimmed());
        expected.insert(sectionName, stored);
    }
    FUZZ_EXPECT(read.sections == expected, fuzz::shown(text));
    return 0;
}
