/*
 * Holds the rules for a campaign's settings: reading them from text, checking them, describing
 * them and storing them. The set functions only parse; ranges and combinations are judged by
 * problem(), which therefore has to run after the fields are filled, as fromStored() does.
 * toSection() and fromStored() are a pair that share the key names below and the text forms of
 * hold and tracker. Pixel rules that need the settings record are kept apart in referenceProblem()
 * and recordProblem().
 */
#include "models/CampaignSettings.h"

#include "util/ProfileSettings.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"

#include <cmath>

const QString CampaignSettings::kSection = QStringLiteral("CAMPAIGN");

namespace {

// The keys of the stored section, written by toSection() and looked up by fromStored(). Renaming
// one makes existing folders unreadable or, for a key that may be absent, silently drops its
// value.
const QString kEvery = QStringLiteral("every");
const QString kHold = QStringLiteral("hold");
const QString kDwell = QStringLiteral("dwell");
const QString kSample = QStringLiteral("sample");
const QString kDuration = QStringLiteral("duration");
const QString kUntil = QStringLiteral("until");
const QString kOutage = QStringLiteral("outage");
const QString kRetryFirst = QStringLiteral("retry_first");
const QString kRetryLongest = QStringLiteral("retry_longest");
const QString kStarted = QStringLiteral("started");
const QString kTracker = QStringLiteral("tracker");
const QString kTrackerStep = QStringLiteral("tracker_step");
const QString kTrackerDelay = QStringLiteral("tracker_delay");
const QString kReferencePixel = QStringLiteral("reference_pixel");
const QString kReferenceIsc = QStringLiteral("reference_isc");
// The two tracker names are both what the user types and what is stored, as are the two hold names
// below.
const QString kSettling = QStringLiteral("settling");
const QString kPerturbObserve = QStringLiteral("perturb-observe");

const QString kMpp = QStringLiteral("mpp");
const QString kVoc = QStringLiteral("voc");

// Far beyond any campaign (about 30 years); keeps sums of times exact.
constexpr double kLongest = 1.0e9;

// Infinity and NaN are refused before the range is looked at. `zero_allowed` tells times that may
// be skipped, such as a pause between rounds, from those that must last.
bool validTime(double seconds, bool zero_allowed)
{
    return std::isfinite(seconds) && seconds <= kLongest && (zero_allowed ? seconds >= 0.0 : seconds > 0.0);
}

}  // namespace

// Tries the two words first and then a number. The words must match exactly, so "MPP" is refused.
// On false nothing has changed; the voltage's range is left to problem().
bool CampaignSettings::setHold(const QString &text)
{
    const QString t = text.trimmed();
    if (t == kMpp) {
        // hold_voltage keeps its old value here and for voc, which is why operator== ignores it
        // unless a voltage is held.
        hold = Hold::MaximumPower;
        return true;
    }
    if (t == kVoc) {
        hold = Hold::OpenCircuit;
        return true;
    }
    const std::optional<double> volts = SettingsText::readDecimal(t);
    if (!volts)
        return false;
    hold = Hold::Voltage;
    hold_voltage = *volts;
    return true;
}

// The inverse of setHold(): toSection() stores this text and fromStored() gives it back to
// setHold(), so the two have to change together.
QString CampaignSettings::holdText() const
{
    switch (hold) {
    case Hold::MaximumPower:
        return kMpp;
    case Hold::OpenCircuit:
        return kVoc;
    case Hold::Voltage:
        break;
    }
    return vantrel::textForm(hold_voltage);
}

// Sets the algorithm alone and leaves step and delay as they are; fromStored() reads those from
// keys of their own.
bool CampaignSettings::setTrackerAlgorithm(const QString &text)
{
    const QString t = text.trimmed();
    if (t == kSettling)
        tracker.algorithm = PowerTracker::Algorithm::Settling;
    else if (t == kPerturbObserve)
        tracker.algorithm = PowerTracker::Algorithm::PerturbObserve;
    else
        return false;
    return true;
}

// Reads "algorithm,step,delay", the last two optional. "settling,,30s" leaves the step unset and
// sets a delay of 30 s.
bool CampaignSettings::setTracker(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // Parsed into a scratch object, so that a text refused halfway, such as "settling,0.005,x",
    // leaves the present tracker untouched.
    CampaignSettings chosen;
    // split() gives at least one part even for an empty text, so at(0) exists.
    if (parts.size() > 3 || !chosen.setTrackerAlgorithm(parts.at(0)))
        return false;
    if (parts.size() > 1 && !parts.at(1).trimmed().isEmpty()) {
        chosen.tracker.step = SettingsText::readDecimal(parts.at(1).trimmed());
        if (!chosen.tracker.step)
            return false;
    }
    if (parts.size() > 2 && !parts.at(2).trimmed().isEmpty()) {
        chosen.tracker.delay = TimeText::parseDuration(parts.at(2).trimmed());
        if (!chosen.tracker.delay)
            return false;
    }
    // Only the tracker is taken over; the other fields of `chosen` are mere defaults.
    tracker = chosen.tracker;
    return true;
}

QString CampaignSettings::trackerAlgorithmText() const
{
    return tracker.algorithm == PowerTracker::Algorithm::Settling ? kSettling : kPerturbObserve;
}

// An unset step or delay is described as adapted or learned, not as 0: a delay of 0 s is a value
// of its own.
QString CampaignSettings::trackerDescription() const
{
    const QString step =
        tracker.step ? QStringLiteral("step %1 V").arg(vantrel::textForm(*tracker.step)) : QStringLiteral("step adapted");
    QString delay;
    // Comes before the look at tracker.delay because this algorithm takes none; problem() refuses
    // the pair.
    if (tracker.algorithm == PowerTracker::Algorithm::PerturbObserve)
        delay = QStringLiteral("a step at every reading");
    else
        delay = tracker.delay ? QStringLiteral("delay %1").arg(TimeText::durationText(*tracker.delay))
                              : QStringLiteral("delay learned");
    return QStringLiteral("%1, %2, %3").arg(trackerAlgorithmText(), step, delay);
}

// Returns the sentence of the first rule broken, or an empty text when the settings hold together.
// The checks of single values come first, the match between protocol and hold last.
QString CampaignSettings::problem() const
{
    if (!validTime(every, true))
        return QStringLiteral("The time between rounds must be a duration of 0s or more.");
    if (!validTime(dwell, false))
        return QStringLiteral("The dwell time must be a duration above 0s.");
    if (!validTime(sample, true))
        return QStringLiteral("The sample time must be a duration of 0s or more.");
    if (duration && !validTime(*duration, false))
        return QStringLiteral("The campaign's duration must be above 0s.");
    if (!validTime(outage, false))
        return QStringLiteral("The outage time must be a duration above 0s.");
    // The condition is negated as a whole so that NaN, for which every comparison is false, is
    // refused. Exactly 1 is allowed, 0 is not.
    if (until && !(*until > 0.0 && *until <= 1.0))
        return QStringLiteral("The fraction of the first Pmax to stop below must lie above 0 and at most 1.");
    // Checked only for a voltage hold: a value left over from an earlier choice does not matter
    // otherwise. The bound applies to both signs.
    if (hold == Hold::Voltage && !(std::fabs(hold_voltage) <= kLargestVoltage))
        return QStringLiteral("The hold voltage must lie between -%1 V and %1 V.")
            .arg(vantrel::textForm(kLargestVoltage));
    // The longest pause may equal the first, which allows a constant pause.
    if (!validTime(retry_first, false) || !validTime(retry_longest, false) || retry_longest < retry_first)
        return QStringLiteral("The pauses between attempts to reach the instrument are not valid.");
    if (tracker.step && !(*tracker.step > 0.0 && *tracker.step <= kLargestVoltage))
        return QStringLiteral("The tracker's step must lie above 0 V and at most %1 V.")
            .arg(vantrel::textForm(kLargestVoltage));
    if (tracker.delay && !validTime(*tracker.delay, true))
        return QStringLiteral("The tracker's delay must be a duration of 0s or more.");
    // Refuses any delay that is set, even 0 s: the test is whether there is a value, not how large
    // it is.
    if (tracker.delay && tracker.algorithm == PowerTracker::Algorithm::PerturbObserve)
        return QStringLiteral("Perturb and observe steps at every reading: it takes no delay (use the settling "
                              "tracker for one).");
    // 0 stands for "no reference" and passes, although the sentence offers only real pixels.
    if (reference_pixel < 0 || reference_pixel > kLargestPixel)
        return QStringLiteral("The reference pixel must be one of 1 to %1.").arg(kLargestPixel);
    if (reference_isc && reference_pixel == 0)
        return QStringLiteral("A reference current needs a reference pixel to measure it.");
    // The sign is ignored, since a current may be recorded as negative; zero is refused because
    // CampaignLight divides by it.
    if (reference_isc
        && !(std::fabs(*reference_isc) > 0.0 && std::fabs(*reference_isc) <= kLargestReferenceCurrent))
        return QStringLiteral("The reference cell's current at 1000 W/m² must be a current above 0 A and at most "
                              "%1 A.")
            .arg(vantrel::textForm(kLargestReferenceCurrent));
    return biasProblem();
}

// Compares the hold with the bias that the protocol prescribes. A protocol of bias Open with the
// hold mpp is refused, while MaximumPowerOrOpen accepts mpp and voc but no voltage.
QString CampaignSettings::biasProblem() const
{
    const QString name = CampaignConditions::protocolName(conditions.protocol);
    switch (CampaignConditions::biasOf(conditions.protocol)) {
    case CampaignConditions::Bias::Any:
        break;
    case CampaignConditions::Bias::MaximumPower:
        if (hold != Hold::MaximumPower)
            return QStringLiteral("%1 holds the cells at their maximum power point between measurements: choose "
                                  "the hold mpp, or another protocol.")
                .arg(name);
        break;
    case CampaignConditions::Bias::MaximumPowerOrOpen:
        if (hold == Hold::Voltage)
            return QStringLiteral("%1 holds the cells at their maximum power point or open between measurements: "
                                  "choose the hold mpp or voc, or another protocol.")
                .arg(name);
        break;
    case CampaignConditions::Bias::Open:
        if (hold != Hold::OpenCircuit)
            return QStringLiteral("%1 keeps the cells open in the dark between measurements: choose the hold voc, "
                                  "or another protocol.")
                .arg(name);
        break;
    case CampaignConditions::Bias::FixedVoltage:
        if (hold != Hold::Voltage)
            return QStringLiteral("%1 holds the cells at a fixed voltage in the dark between measurements: choose "
                                  "a hold voltage, or another protocol.")
                .arg(name);
        break;
    }
    return QString();
}

// Tells whether the record leaves a pixel to age beside the reference. With reference 3, a list of
// {3} or an empty one is refused; {3, 4} passes, and so does {4}, since sweepOrder() adds the
// reference itself.
QString CampaignSettings::referenceProblem(const SettingsRecord &record) const
{
    if (reference_pixel == 0)
        return QString();
    const SettingsSection device = record.device();
    if (device.contains(QStringLiteral("switching")) && device.toInt(QStringLiteral("switching")) == 1)
        return QStringLiteral("A reference cell needs the switch board: with manual pixel switching there is one "
                              "pixel only.");
    // A record without the key counts as an empty list and so ends in the refusal below.
    const IntList pixels = device.contains(QStringLiteral("pixel_list")) ? device.toIntList(QStringLiteral("pixel_list"))
                                                                         : IntList();
    for (int pixel : pixels) {
        // One other pixel is enough, so the search ends at the first.
        if (pixel != reference_pixel)
            return QString();
    }
    return QStringLiteral("Pixel %1 holds the reference cell: choose at least one other pixel to age.")
        .arg(reference_pixel);
}

// Puts the reference first, as CampaignLight needs its current before the round's other pixels.
// With reference 2, {1, 2, 3} becomes {2, 1, 3}; the others keep their order.
IntList CampaignSettings::sweepOrder(const IntList &pixels) const
{
    if (reference_pixel == 0)
        return pixels;
    // Added even when the list lacks it; the loop skips it so that it is not swept twice.
    IntList order{reference_pixel};
    for (int pixel : pixels) {
        if (pixel != reference_pixel)
            order << pixel;
    }
    return order;
}

QString CampaignSettings::holdDescription() const
{
    switch (hold) {
    case Hold::MaximumPower:
        return QStringLiteral("each pixel at its maximum power point in turn for %1, the others open")
            .arg(TimeText::durationText(dwell));
    case Hold::OpenCircuit:
        return QStringLiteral("every pixel open, the outputs off");
    case Hold::Voltage:
        break;
    }
    return QStringLiteral("the pixels together at %1 V").arg(vantrel::textForm(hold_voltage));
}

QString CampaignSettings::recordProblem(const SettingsRecord &record)
{
    const SettingsSection device = record.device();
    // Presence is tested before either value is converted, so a missing key gets its own sentence
    // and is not taken for an empty list or a default.
    if (!device.contains(QStringLiteral("pixel_list")) || !device.contains(QStringLiteral("switching")))
        return QStringLiteral("The settings name no pixels.");
    const IntList pixels = device.toIntList(QStringLiteral("pixel_list"));
    if (pixels.isEmpty())
        return QStringLiteral("No pixels to measure: choose at least one.");
    // Switching by hand needs someone there for every change of pixel, so only a single pixel can
    // run this way.
    if (device.toInt(QStringLiteral("switching")) == 1 && pixels.size() > 1)
        return QStringLiteral("A campaign runs unattended: with manual pixel switching it can measure one pixel "
                              "only. Use the switch board, or one pixel.");
    return QString();
}

// Lists what differs between a stored profile and the record made of it: first the conversion's
// own changes, then the one to the pixel list, if there is one.
QStringList CampaignSettings::changesOf(const StoredProfile &profile)
{
    const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(profile);
    QStringList changes = conversion.changes;
    // Without a record there is no switching mode to judge the pixel list by, so the changes found
    // so far are all there is.
    if (!conversion.record)
        return changes;
    // The panels' rules leave the pixel list out: the stored list as written.
    const std::optional<IntList> stored =
        SettingsText::readIntegerList(profile.value(SettingsRecord::kDevice).value(QStringLiteral("pixel_list")));
    // A list that cannot be read is treated as empty. The switching mode comes from the converted
    // record, not from the raw profile.
    const ProfileSettings::Pixels pixels = ProfileSettings::measuredPixels(
        stored.value_or(IntList()), conversion.record->device().toInt(QStringLiteral("switching")));
    if (!pixels.change.isEmpty())
        changes << pixels.change;
    return changes;
}

// Unset options are written as empty text, which fromStored() reads back as unset. `conditions` is
// not among the keys written here, so this section alone does not restore everything that
// operator== compares.
SettingsSection CampaignSettings::toSection(const QDateTime &started) const
{
    SettingsSection section;
    section.set(kEvery, every);
    section.set(kHold, holdText());
    section.set(kDwell, dwell);
    section.set(kSample, sample);
    section.set(kDuration, duration ? vantrel::textForm(*duration) : QString());
    section.set(kUntil, until ? vantrel::textForm(*until) : QString());
    section.set(kOutage, outage);
    section.set(kRetryFirst, retry_first);
    section.set(kRetryLongest, retry_longest);
    // The start is not a member of the settings, so the caller supplies it; fromStored() refuses a
    // section without it.
    section.set(kStarted, TimeText::isoTimestamp(started));
    section.set(kTracker, trackerAlgorithmText());
    section.set(kTrackerStep, tracker.step ? vantrel::textForm(*tracker.step) : QString());
    section.set(kTrackerDelay, tracker.delay ? vantrel::textForm(*tracker.delay) : QString());
    section.set(kReferencePixel, reference_pixel);
    section.set(kReferenceIsc, reference_isc ? vantrel::textForm(*reference_isc) : QString());
    return section;
}

// Reads every key before judging, remembers the first one that fails and then applies problem().
// *started is written only on success and *problem only on failure, so the caller's values stay as
// they were otherwise.
std::optional<CampaignSettings> CampaignSettings::fromStored(const StoredSection &stored, QDateTime *started,
                                                             QString *problem)
{
    CampaignSettings s;
    QString missing;
    // For keys that must be there. On failure `into` keeps its default and only the first bad key
    // is noted, so the message names the earliest in reading order.
    const auto real = [&](const QString &key, double &into) {
        const std::optional<double> value =
            stored.contains(key) ? SettingsText::readDecimal(stored.value(key)) : std::nullopt;
        if (!value) {
            if (missing.isEmpty())
                missing = key;
            return;
        }
        into = *value;
    };
    // Absent and blank both mean unset. Text that is there but unreadable is an error: real()
    // notes the key, and the 0 then put into `into` is never returned because `missing` ends the
    // function.
    const auto optionalReal = [&](const QString &key, std::optional<double> &into) {
        if (!stored.contains(key) || stored.value(key).trimmed().isEmpty()) {
            into.reset();
            return;
        }
        double value = 0.0;
        real(key, value);
        into = value;
    };
    real(kEvery, s.every);
    real(kDwell, s.dwell);
    real(kSample, s.sample);
    optionalReal(kDuration, s.duration);
    optionalReal(kUntil, s.until);
    real(kOutage, s.outage);
    // Absent in older folders would be the defaults.
    if (stored.contains(kRetryFirst))
        real(kRetryFirst, s.retry_first);
    // Tested for presence first, because real() would report an absent key as missing.
    if (stored.contains(kRetryLongest))
        real(kRetryLongest, s.retry_longest);
    if (!stored.contains(kHold) || !s.setHold(stored.value(kHold))) {
        if (missing.isEmpty())
            missing = kHold;
    }
    // Before the tracker was chosen, campaigns tracked by perturb and observe.
    s.tracker = PowerTracker::Choice();
    s.tracker.algorithm = PowerTracker::Algorithm::PerturbObserve;
    // An absent key keeps the algorithm set above; an unknown name is refused, not replaced by it.
    if (stored.contains(kTracker) && !s.setTrackerAlgorithm(stored.value(kTracker))) {
        if (missing.isEmpty())
            missing = kTracker;
    }
    optionalReal(kTrackerStep, s.tracker.step);
    optionalReal(kTrackerDelay, s.tracker.delay);
    // Folders from before the reference cell have none.
    if (stored.contains(kReferencePixel)) {
        // An unreadable number is reported, since falling back to 0 would quietly run the campaign
        // without its reference.
        const std::optional<int> pixel = SettingsText::readInteger(stored.value(kReferencePixel));
        if (pixel)
            s.reference_pixel = *pixel;
        else if (missing.isEmpty())
            missing = kReferencePixel;
    }
    optionalReal(kReferenceIsc, s.reference_isc);
    const QDateTime start = stored.contains(kStarted) ? TimeText::parseIsoTimestamp(stored.value(kStarted)) : QDateTime();
    // Also catches a timestamp that is there but cannot be parsed. An earlier bad key keeps its
    // place in the message.
    if (!start.isValid() && missing.isEmpty())
        missing = kStarted;
    if (!missing.isEmpty()) {
        *problem = QStringLiteral("The %1 section has no readable %2.").arg(kSection, missing);
        return std::nullopt;
    }
    // Readable values can still break a rule, such as an `until` of 1.5, so stored settings pass
    // the same checks as new ones.
    const QString refusal = s.problem();
    if (!refusal.isEmpty()) {
        *problem = refusal;
        return std::nullopt;
    }
    *started = start;
    return s;
}

// The hold voltage counts only when a voltage is held: two mpp settings with 0.5 V and 0.7 V left
// over are equal. Numbers are compared exactly, without a tolerance. A new member has to be added
// here, or settings that differ in it will pass as equal.
bool CampaignSettings::operator==(const CampaignSettings &other) const
{
    return every == other.every && hold == other.hold && (hold != Hold::Voltage || hold_voltage == other.hold_voltage)
           && dwell == other.dwell && sample == other.sample && duration == other.duration && until == other.until
           && outage == other.outage && retry_first == other.retry_first && retry_longest == other.retry_longest
           && tracker == other.tracker && reference_pixel == other.reference_pixel
           && reference_isc == other.reference_isc && conditions == other.conditions;
}
