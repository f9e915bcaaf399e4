#include "MeasureSettings.h"

#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"

#include <QFile>
#include <QFileInfo>

const QString MeasureSettings::kSoftware = QStringLiteral("Mireth");

namespace {

const QString kNotFound = QStringLiteral("Settings profile not found.");
const QString kErrorLoading = QStringLiteral("Error loading settings.");

SettingsSection withValue(SettingsSection section, const QString &key, const SettingValue &value)
{
    section.set(key, value);
    return section;
}

}  // namespace

MeasureSettings::Loaded MeasureSettings::load(const Request &request)
{
    Loaded out;
    FileFunctions::ConfigReadResult read;
    if (!request.profile.isNull()) {
        // A profile is a name in the profile folder, never a path.
        if (request.profile.isEmpty() || request.profile.contains(QLatin1Char('/'))
            || request.profile.contains(QLatin1Char('\\'))) {
            out.errors << kNotFound;
            return out;
        }
        read = FileFunctions::readConfigFile(kSoftware, request.profile);
    } else {
        const QFileInfo info(request.settings_file);
        QFile file(request.settings_file);
        if (!info.exists()) {
            out.errors << QStringLiteral("Settings file not found: %1").arg(request.settings_file);
            return out;
        }
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            out.errors << QStringLiteral("Settings file cannot be read: %1").arg(request.settings_file);
            return out;
        }
        read = FileFunctions::parseConfigText(file.readAll());
    }

    switch (read.status) {
    case FileFunctions::ConfigReadResult::Status::NotFound:
        out.errors << kNotFound;
        return out;
    case FileFunctions::ConfigReadResult::Status::Malformed:
        out.errors << kErrorLoading << read.problem;
        return out;
    case FileFunctions::ConfigReadResult::Status::Ok:
        break;
    }

    const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(read.sections);
    if (!conversion.record) {
        out.errors << kErrorLoading
                   << QStringLiteral("The %1 section is missing or holds a value that cannot be read.")
                          .arg(conversion.failed_section);
        return out;
    }
    SettingsRecord record = *conversion.record;

    const std::optional<SettingsSection> analysis = FileFunctions::readAnalysisSection(read.sections);
    if (!analysis) {
        out.errors << kErrorLoading
                   << QStringLiteral("The %1 section holds a value that cannot be read.")
                          .arg(FileFunctions::kAnalysisSection);
        return out;
    }

    const QString address = request.address.value_or(ProfileSettings::storedAddress(read.sections));
    if (address.trimmed().isEmpty()) {
        out.errors << QStringLiteral("No instrument address: the settings hold none; give one with --address.");
        return out;
    }
    record.setSection(QStringLiteral("SYSTEM"),
                      withValue(record.section(QStringLiteral("SYSTEM")), QStringLiteral("address"), address.trimmed()));

    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    if (request.out)
        saving.set(QStringLiteral("save_directory"), *request.out);
    if (request.label)
        saving.set(QStringLiteral("device_name"), *request.label);
    record.setSection(QStringLiteral("SAVING"), saving);

    out.record = record;
    out.analysis = *analysis;
    return out;
}
