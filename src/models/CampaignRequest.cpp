/*
 * Prepares what a campaign needs before it runs, and reports failures as text for the user.
 * settingsOf() lays the given fields over the default settings and stops at the first refusal.
 * resume() loads a stored campaign and overrides its address, folder and label in the record.
 * switchOffLeftOver() loads the same kind of folder but drives the instrument, under that
 * instrument's lock.
 */
#include "models/CampaignRequest.h"

#include "models/CampaignFiles.h"
#include "models/IVMeasurement.h"
#include "models/RunSettings.h"
#include "util/InstrumentLock.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"

#include <QDir>
#include <QStringList>

std::optional<CampaignSettings> CampaignRequest::settingsOf(const Fields &fields, QString *refusal)
{
    CampaignSettings settings;
    // True without text leaves `into` at its default; false comes only after *refusal has been
    // written, so callers can return at once.
    const auto duration = [&](const Field &field, double &into) {
        if (!field.text)
            return true;
        const std::optional<double> seconds = TimeText::parseDuration(*field.text);
        if (!seconds) {
            *refusal = QStringLiteral("%1 takes a duration: a number and a unit, s, m, h or d (90s, 10m, 2.5h, 1d); "
                                      "not \"%2\".")
                           .arg(field.name, *field.text);
            return false;
        }
        into = *seconds;
        return true;
    };
    // The chain stops at the first field that fails, so the refusal names that one and is not
    // overwritten by a later field.
    if (!duration(fields.every, settings.every) || !duration(fields.dwell, settings.dwell)
        || !duration(fields.sample, settings.sample) || !duration(fields.outage, settings.outage))
        return std::nullopt;
    if (fields.duration.text) {
        // The campaign's duration is optional, so it is parsed into a local first: without text
        // the setting stays unset, which is different from 0.
        double seconds = 0.0;
        if (!duration(fields.duration, seconds))
            return std::nullopt;
        settings.duration = seconds;
    }
    if (fields.until.text) {
        // Only tests that the text is a number. 1.5 gets past this point; the allowed range is a
        // rule of CampaignSettings::problem().
        const std::optional<double> fraction = SettingsText::readDecimal(*fields.until.text);
        if (!fraction) {
            *refusal = QStringLiteral("%1 takes a fraction of the first Pmax such as 0.8; not \"%2\".")
                           .arg(fields.until.name, *fields.until.text);
            return std::nullopt;
        }
        settings.until = *fraction;
    }
    // Like the tracker below, parsed by CampaignSettings itself, which also reads the hold of a
    // stored campaign: both accept the same words.
    if (fields.hold.text && !settings.setHold(*fields.hold.text)) {
        *refusal = QStringLiteral("%1 takes mpp, voc or a voltage; not \"%2\".").arg(fields.hold.name, *fields.hold.text);
        return std::nullopt;
    }
    if (fields.tracker.text && !settings.setTracker(*fields.tracker.text)) {
        *refusal = QStringLiteral("%1 takes settling or perturb-observe, optionally with a step in volts and a "
                                  "delay (settling,0.005,30s); not \"%2\".")
                       .arg(fields.tracker.name, *fields.tracker.text);
        return std::nullopt;
    }
    // Checks the settings as a whole too.
    *refusal = fields.conditions.applyTo(settings);
    // The assignment above replaces *refusal in either case, so it is empty whenever settings are
    // returned.
    if (!refusal->isEmpty())
        return std::nullopt;
    return settings;
}

CampaignRequest::Resume CampaignRequest::resume(const QString &folder, const std::optional<QString> &address)
{
    Resume out;
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    // Only `refusal` is filled in here; the other members keep their defaults, so a caller has to
    // look at it before using the record.
    if (!stored.problem.isEmpty()) {
        out.refusal = stored.problem;
        return out;
    }
    out.record = stored.record;
    out.analysis = stored.analysis;
    out.settings = stored.settings;
    out.started = stored.started;
    out.changes = stored.changes;
    SettingsSection system = out.record.system();
    // A given address wins even when it is blank: it then erases the stored one and leads to the
    // refusal below.
    if (address)
        system.set(QStringLiteral("address"), address->trimmed());
    // Checked after the replacement, so a campaign stored without an address can still go on when
    // the caller names one. no_address lets the caller tell this case from other refusals, for
    // instance to ask for an address.
    if (system.toText(QStringLiteral("address")).isEmpty()) {
        out.refusal = QStringLiteral("The campaign in %1 names no instrument.").arg(QDir::toNativeSeparators(folder));
        out.no_address = true;
        return out;
    }
    // `system` is a copy of the section: without this call the new address would not reach the
    // record.
    out.record.setSection(SettingsRecord::kSystem, system);
    // The folder may have moved since: it is where it is now.
    SettingsSection saving = out.record.saving();
    // Both values come from where the campaign was found, not from what its record says, so
    // further files go to the present folder.
    saving.set(QStringLiteral("save_directory"), folder);
    saving.set(QStringLiteral("device_name"), stored.label);
    out.record.setSection(SettingsRecord::kSaving, saving);
    return out;
}

QString CampaignRequest::summaryText(const SettingsRecord &record)
{
    const auto volts = [](double value) { return vantrel::textForm(value) + QStringLiteral(" V"); };
    const SettingsSection measurement = record.measurement();
    const SettingsSection secondary = record.secondary();
    QStringList lines;
    const QString address = record.address();
    lines << QStringLiteral("Instrument: %1").arg(address.isEmpty() ? QStringLiteral("none found") : address);
    QString sweep = QStringLiteral("Sweep: %1 to %2 in steps of %3")
                        .arg(volts(measurement.toDouble(QStringLiteral("start_v"))),
                             volts(measurement.toDouble(QStringLiteral("end_v"))),
                             volts(measurement.toDouble(QStringLiteral("inc_v"))));
    // Any value but 0 means that the sweep also runs back.
    if (measurement.toInt(QStringLiteral("hysteresis")) != 0)
        sweep += QStringLiteral(", and back");
    lines << sweep;
    // The voltage is read only when the second channel is on; "current measured" is added only if
    // the record asks for it.
    if (secondary.toBool(QStringLiteral("secondary_smu")))
        lines << QStringLiteral("Second channel: %1%2")
                     .arg(volts(secondary.toDouble(QStringLiteral("second_v"))),
                          record.secondaryCurrent() ? QStringLiteral(", current measured") : QString());
    else
        lines << QStringLiteral("Second channel: off");
    // Collected as text first, so that an empty list can be shown as "none".
    QStringList pixels;
    for (int pixel : record.pixels())
        pixels << QString::number(pixel);
    lines << QStringLiteral("Pixels: %1 (%2)")
                 .arg(pixels.isEmpty() ? QStringLiteral("none") : pixels.join(QStringLiteral(", ")),
                      record.device().toInt(QStringLiteral("switching")) == 1 ? QStringLiteral("switched by hand")
                                                                              : QStringLiteral("switch board"));
    lines << QStringLiteral("Folder: %1").arg(QDir::toNativeSeparators(record.saveFolder()));
    lines << QStringLiteral("Label: %1").arg(record.label());
    return lines.join(QLatin1Char('\n'));
}

QString CampaignRequest::switchOffLeftOver(const QString &folder)
{
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    const QString address = stored.record.address();
    // Without a readable record or an address there is nothing to connect to, so the user is told
    // to check the instrument by hand.
    if (!stored.problem.isEmpty() || address.isEmpty())
        return QStringLiteral("The campaign's instrument is not known, so its outputs were not switched off: "
                              "check it.");
    // Another program may be measuring with it now: that one is left alone.
    const InstrumentLock lock(address);
    // The lock is declared before the engine and so outlives it on every way out of this function.
    if (!lock.held())
        return QStringLiteral("The outputs of %1 were not switched off: %2").arg(address, lock.error());
    IVMeasurement engine;
    // Passes on the address that is already locked here.
    engine.setCallerLock(address);
    // Collects the reason from three places: refused settings, a failed switch-off and an
    // exception. Only a successful switch-off returns before the closing sentence uses it.
    QString failure;
    try {
        const RunSettings::From from = RunSettings::from(stored.record);
        if (!from.settings) {
            failure = from.refusal;
        } else {
            engine.useSettings(*from.settings);
            if (engine.trySwitchOff(&failure))
                return QStringLiteral("The outputs of %1 were switched off.").arg(address);
        }
    } catch (const std::exception &e) {
        // Caught here so that a std::exception becomes part of the sentence and does not leave the
        // caller without an answer.
        failure = QString::fromUtf8(e.what());
    }
    return QStringLiteral("The outputs of %1 could not be switched off (%2): check the instrument.")
        .arg(address, failure);
}
