/*
 * Turns the command line's choice of a profile or settings file into one settings record, or into
 * lines that say why there is none. requestOf() turns the options into a Request, and load() works
 * through it in stages: read the sections, convert them, settle the pixels, read the analysis
 * values, then put in the address, folder and label. A stage that fails adds its lines to the
 * errors and returns at once, with the record still unset.
 */
#include "MeasureSettings.h"

#include "CliArguments.h"

#include "util/FileFunctions.h"
#include "util/DataSaver.h"
#include "util/FilePathCheck.h"
#include "util/ForbiddenChars.h"
#include "util/ProfileSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

const QString MeasureSettings::kSoftware = QStringLiteral("Mireth");

namespace {

const QString kNotFound = QStringLiteral("Settings profile not found.");
const QString kErrorLoading = QStringLiteral("Error loading settings.");

}  // namespace

// Tries three forms in a fixed order, and the first that applies decides. The COM test is
// case-sensitive and matches anywhere in the text, so "com3" is not taken as a port here but
// passes further down as a host name.
bool MeasureSettings::isInstrumentAddress(const QString &address)
{
    // The engine takes these for serial ports.
    if (address.contains(QLatin1String("COM")) || address.startsWith(QLatin1Char('/')))
        return !containsControlChar(address);
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    // Text of digits and dots is settled in this block and does not reach the host name rule:
    // "192.168.1" has three parts and is refused.
    if (numeric.match(address).hasMatch()) {
        const QStringList parts = address.split(QLatin1Char('.'));
        if (parts.size() != 4)
            return false;
        for (const QString &part : parts) {
            bool ok = false;
            if (part.isEmpty() || part.size() > 3 || part.toInt(&ok) > 255 || !ok)
                return false;
        }
        return true;
    }
    // A host name: labels of letters, digits and inner hyphens; the last one
    // not all digits (that would be a mistyped number address).
    static const QRegularExpression host(QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*"
                                                        "(?![0-9]+$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    // The first lookahead limits the whole name to 253 characters, and each label holds at most 1
    // + 61 + 1 = 63. The second one applies to the last label alone: "12.lab" passes and "lab.12"
    // does not.
    return host.match(address).hasMatch();
}

MeasureSettings::Request MeasureSettings::requestOf(const CliArguments &args)
{
    Request request;
    if (args.has(QStringLiteral("--profile"))) {
        request.profile = args.value(QStringLiteral("--profile"));
        // load() tells a profile from a settings file by isNull(), so an empty name has to be made
        // non-null or it would be taken as --settings.
        if (request.profile.isNull())
            request.profile = QLatin1String("");
    } else {
        request.settings_file = args.value(QStringLiteral("--settings"));
    }
    // The three optionals stay unset unless the option was given, so load() can tell "not given"
    // from "given empty". An empty --address replaces the stored one and ends in the error for a
    // missing address.
    if (args.has(QStringLiteral("--address")))
        request.address = args.value(QStringLiteral("--address"));
    if (args.has(QStringLiteral("--out")))
        request.out = args.value(QStringLiteral("--out"));
    if (args.has(QStringLiteral("--label")))
        request.label = args.value(QStringLiteral("--label"));
    return request;
}

MeasureSettings::Loaded MeasureSettings::load(const Request &request)
{
    Loaded out;
    FileFunctions::ConfigReadResult read;
    // Tested with isNull(), not isEmpty(): an empty profile name has to enter this branch, where
    // it is refused as not found.
    if (!request.profile.isNull()) {
        const QString name_problem = FilePathCheck::nameTextProblem(request.profile);
        if (!name_problem.isEmpty()) {
            out.errors << name_problem;
            return out;
        }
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
        // A folder passes the exists() test above, so it is turned away here as something that
        // cannot be read.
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
    // Taken over before the remaining checks, so a load that fails later can still carry changes
    // along with its errors.
    out.changes = conversion.changes;

    // Read before: the conversion succeeded.
    const IntList stored_pixels = *SettingsText::readIntegerList(
        read.sections.value(SettingsRecord::kDevice).value(QStringLiteral("pixel_list")));
    // A working copy: the new pixel list counts only once setSection() has put the section back
    // into the record.
    SettingsSection device = record.device();
    const ProfileSettings::Pixels pixels =
        ProfileSettings::measuredPixels(stored_pixels, device.toInt(QStringLiteral("switching")));
    if (!pixels.change.isEmpty())
        out.changes << pixels.change;
    if (pixels.pixels.isEmpty()) {
        out.errors << pixels.refusal;
        return out;
    }
    device.set(QStringLiteral("pixel_list"), pixels.pixels);
    record.setSection(SettingsRecord::kDevice, device);

    const std::optional<SettingsSection> analysis = FileFunctions::readAnalysisSection(read.sections);
    if (!analysis) {
        out.errors << kErrorLoading
                   << QStringLiteral("The %1 section holds a value that cannot be read.")
                          .arg(FileFunctions::kAnalysisSection);
        return out;
    }

    // Trimmed after the choice, so the option and the stored address are treated alike, and one
    // made only of spaces counts as empty.
    const QString address = request.address.value_or(ProfileSettings::storedAddress(read.sections)).trimmed();
    if (address.isEmpty()) {
        out.errors << QStringLiteral("No instrument address: the settings hold none; give one with --address.");
        return out;
    }
    if (!isInstrumentAddress(address)) {
        out.errors << QStringLiteral("Not an instrument address: \"%1\". Give a serial port or a network address "
                                     "such as 192.168.1.20.")
                          .arg(address);
        return out;
    }
    record.setAddress(address);

    SettingsSection saving = record.saving();
    if (request.out)
        saving.set(QStringLiteral("save_directory"), *request.out);
    if (request.label)
        saving.set(QStringLiteral("device_name"), *request.label);
    record.setSection(SettingsRecord::kSaving, saving);
    // As the files will be named: from the file, the option, whichever won.
    const QString name_problem = DataSaver::saveNamesProblem(saving);
    if (!name_problem.isEmpty()) {
        out.errors << name_problem;
        return out;
    }

    // The record is set only here, after the last check, so a caller can take a set record as the
    // sign of success.
    out.record = record;
    out.analysis = *analysis;
    return out;
}
