/*
 * Drives the instrument and the switching board through one hold: outputs off, all pixels at one
 * voltage, or the targets tracked in turn. A powered hold opens a handle, sends the set-up, routes
 * pixels, enables the outputs and goes on until the deadline or a stop request. Tracking loops
 * from the tracker's voltage to a measurement, to the campaign's callback and back to the tracker,
 * which is told the power. The range, the routed pixel and the output state are remembered, so
 * that a dwell sends just what changes.
 */
#include "models/CampaignHold.h"

#include "models/IVMeasurement.h"
#include "models/MeasurementFailure.h"
#include "models/PowerTracker.h"
#include "util/Pixgatev2.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"
#include "vantrel/TextForm.h"

#include <chrono>
#include <cmath>
#include <thread>

using vantrel::CallOptions;
using vantrel::Device;
using vantrel::ReplyValue;

namespace {

constexpr int kHighestRange = 1;  // 200 mA
constexpr int kLowestRange = 5;   // 20 uA
const QString kBoardFailure = QStringLiteral("Error communicating with system.");

void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A board operation reports a failing serial port by its result.
void checked(bool sent)
{
    if (!sent)
        throw CampaignLinkFailure(kBoardFailure);
}

// Called in a handler: a failure of the link leaves as an outage, an
// unreadable reply as a hold to give up; the wait a stop request cancelled
// leaves as it is.
[[noreturn]] void leave(const vantrel::Error &failure)
{
    switch (MeasurementFailure::kindOf(failure)) {
    case MeasurementFailure::Kind::Link:
        throw CampaignLinkFailure(failure.message());
    case MeasurementFailure::Kind::Instrument:
        throw CampaignReplyFailure(failure.message());
    case MeasurementFailure::Kind::Other:
        break;
    }
    // Rethrows the exception being handled with its own type; throwing `failure` instead would cut
    // it down to a vantrel::Error and hide a cancelled wait from handlers further out.
    throw;
}

}  // namespace

CampaignLinkFailure::CampaignLinkFailure(const QString &reason)
    : std::runtime_error(reason.toStdString())
{
}

CampaignReplyFailure::CampaignReplyFailure(const QString &reason)
    : std::runtime_error(reason.toStdString())
{
}

CampaignHold::CampaignHold(IVMeasurement &engine, const CampaignSettings &settings, Context context)
    : m_engine(engine), m_settings(settings), m_context(std::move(context))
{
}

// Tries the ranges from the most sensitive up; a higher number is a smaller range. The sign of the
// current does not matter: -4 mA needs 5 mA with the margin. What fits none of the smaller ranges,
// a NaN too, gets the highest.
int CampaignHold::rangeFor(double current)
{
    const double needed = std::fabs(current) * kRangeMargin;
    for (int range = kLowestRange; range > kHighestRange; --range) {
        if (needed < IVMeasurement::limit_i_up[range])
            return range;
    }
    return kHighestRange;
}

Device CampaignHold::open() const
{
    try {
        return m_engine.openDevice();
    } catch (const vantrel::Error &e) {
        leave(e);
    }
}

void CampaignHold::send(Device &SMU, const QString &channel, const char *what, const QString &value)
{
    SMU[channel]["set"][what](vantrel::Word(value), CallOptions::noResponse());
    pause(vantrel::kNoReplyPause);
}

void CampaignHold::setUp(Device &SMU, int range)
{
    // As the engine sets a pixel up, without its settling pause.
    const QString &p = m_engine.primary_smu_no;
    const QString &s = m_engine.secondary_smu_no;
    m_range = range;
    send(SMU, p, "range", QString::number(range));
    send(SMU, p, "osr", QString::number(m_engine.osr));
    send(SMU, s, "range", QString::number(m_engine.second_i_range));
    send(SMU, s, "osr", QString::number(m_engine.second_osr));
    if (m_engine.use_secondary)
        send(SMU, s, "voltage", vantrel::textForm(m_engine.second_v));
    if (m_engine.switching == 0)
        checked(Pixgatev2::Initialise(SMU));
    // Forgets the routed pixel, so the next dwell switches its own on without first switching
    // another off.
    m_routed = 0;
}

void CampaignHold::switchOff()
{
    // Cleared before the engine is called, so that even after a failed switch-off the next dwell
    // routes its pixel and enables the outputs anew.
    m_output_on = false;
    m_routed = 0;
    try {
        m_engine.switchOff();
    } catch (const vantrel::Error &e) {
        leave(e);
    }
}

void CampaignHold::openCircuit(double deadline, bool outputs_off)
{
    if (!outputs_off)
        switchOff();
    m_context.activity(CampaignStatus::Activity::HoldingOpen, 0);
    m_context.wait_until(deadline);
}

void CampaignHold::holdVoltage(const IntList &pixels, double deadline)
{
    {
        // The handle lives in this block alone: it is closed before the wait, and so before
        // switchOff() below.
        Device SMU = open();
        try {
            // The highest range: a short circuit must not be limited.
            setUp(SMU, kHighestRange);
            if (m_engine.switching == 0)
                checked(Pixgatev2::PixelMultiple(SMU, pixels, true));
            // Routing and voltage are sent before the output is enabled, so the pixels do not
            // start at a voltage left from an earlier hold.
            send(SMU, m_engine.primary_smu_no, "voltage", vantrel::textForm(m_settings.hold_voltage));
            m_output_on = true;
            send(SMU, m_engine.primary_smu_no, "enabled", QStringLiteral("1"));
            if (m_engine.use_secondary)
                send(SMU, m_engine.secondary_smu_no, "enabled", QStringLiteral("1"));
        } catch (const vantrel::Error &e) {
            leave(e);
        }
    }
    m_context.activity(CampaignStatus::Activity::HoldingVoltage, 0);
    m_context.wait_until(deadline);
    switchOff();
}

void CampaignHold::track(const QVector<Target> &targets, int &cursor, double deadline)
{
    if (targets.isEmpty()) {
        m_context.activity(CampaignStatus::Activity::Waiting, 0);
        m_context.wait_until(deadline);
        return;
    }
    {
        // Closed before the switch-off: a serial port takes one handle at a time.
        Device SMU = open();
        bool set_up = false;
        while (!m_context.stop_requested() && m_context.now() < deadline) {
            // The caller's cursor may lie outside this list, so it is wrapped first, negative
            // values too: with 3 targets, 7 becomes 1 and -1 becomes 2.
            cursor = (cursor % targets.size() + targets.size()) % targets.size();
            const Target &target = targets.at(cursor);
            // Moved on before the dwell, so that after a failure the next hold starts with the
            // following pixel and not with the one that failed.
            cursor = (cursor + 1) % targets.size();
            const double until = std::min(deadline, m_context.now() + m_settings.dwell);
            try {
                if (!set_up) {
                    setUp(SMU, m_engine.auto_range ? rangeFor(target.isc) : m_engine.i_range);
                    set_up = true;
                }
                dwell(SMU, target, until);
            } catch (const vantrel::Error &e) {
                m_context.end_tracking();
                leave(e);
            }
            m_context.end_tracking();
        }
    }
    switchOff();
}

void CampaignHold::dwell(Device &SMU, const Target &target, double until)
{
    const QString &p = m_engine.primary_smu_no;
    const int range = m_engine.auto_range ? rangeFor(target.isc) : m_engine.i_range;
    // A new tracker for each turn starts from the target's sweep values; nothing learned in the
    // pixel's previous turn is carried over.
    const std::unique_ptr<PowerTracker> tracker = PowerTracker::create(m_settings.tracker, target.vmpp, target.voc);

    // The next pixel: its start voltage first, then the board moves over.
    send(SMU, p, "voltage", vantrel::textForm(tracker->voltage()));
    // measure() may have raised the range for the pixel before; this brings it back to what this
    // target needs.
    if (range != m_range) {
        m_range = range;
        send(SMU, p, "range", QString::number(range));
    }
    if (m_engine.switching == 0 && m_routed != target.pixel) {
        // The old pixel is disconnected before the new one is connected, so that the two do not
        // share the output.
        if (m_routed != 0)
            checked(Pixgatev2::Pixel(SMU, m_routed, false));
        checked(Pixgatev2::Pixel(SMU, target.pixel, true));
        m_routed = target.pixel;
    }
    if (!m_output_on) {
        m_output_on = true;
        send(SMU, p, "enabled", QStringLiteral("1"));
        if (m_engine.use_secondary)
            send(SMU, m_engine.secondary_smu_no, "enabled", QStringLiteral("1"));
    }
    if (!m_context.begin_tracking(target.pixel))
        return;
    m_context.activity(CampaignStatus::Activity::Tracking, target.pixel);

    double next = m_context.now();
    while (!m_context.stop_requested()) {
        const double set_v = tracker->voltage();
        double v = set_v;
        double current = 0.0;
        bool measured = false;
        try {
            measured = measure(SMU, set_v, v, current);
        } catch (const vantrel::Cancelled &) {
            throw;  // a stop: no second try
        } catch (const vantrel::Error &) {
            // One fresh handle: a connection the instrument closed is not an outage.
            SMU.close();
            // Replaces the caller's handle, so later dwells use the new one too. The set-up is not
            // sent again, and a second failure ends the dwell.
            SMU = open();
            measured = measure(SMU, set_v, v, current);
        }
        CampaignReading reading;
        reading.pixel = target.pixel;
        reading.time = m_context.now();
        reading.voltage = v;
        reading.current = current;
        reading.power = -v * current;
        if (measured) {
            if (!m_context.reading(reading))
                return;
            tracker->reading(reading.time, reading.power);
        } else {
            // Beyond the largest range: no power point there; back towards 0 V.
            tracker->reading(reading.time, 0.0);
        }
        // Readings keep to a fixed grid, so the time each takes does not add up. With a 1 s sample
        // from 10 s, a reading done at 10.3 s is followed by one at 11 s; one done at 12.5 s is
        // followed at once, and the grid goes on from 12.5 s.
        next += m_settings.sample;
        const double now = m_context.now();
        if (now >= until)
            return;
        if (next < now)
            next = now;  // behind: no burst to catch up
        if (next > now && !m_context.wait_until(std::min(next, until)))
            return;
        if (m_context.now() >= until)
            return;
    }
}

// Repeats the reading at the same voltage, one range higher after each empty reading when ranging
// is automatic. The range number falls towards 1, which ends the loop: from range 4 there are at
// most four readings. A raised range stays for the rest of the dwell.
bool CampaignHold::measure(Device &SMU, double voltage, double &measured_v, double &current)
{
    const QString &p = m_engine.primary_smu_no;
    for (;;) {
        const ReplyValue reply = SMU[p]["oneshot"](voltage);
        if (reply.isTable() && !reply.table().isEmpty() && reply.table().first().size() >= 2) {
            measured_v = reply.table().first().at(0);
            current = reply.table().first().at(1);
            return std::isfinite(measured_v) && std::isfinite(current);
        }
        if (!IVMeasurement::isEmptyReading(reply))
            throw vantrel::ConversionError(QStringLiteral("Unexpected reply to \"%1 oneshot %2\"")
                                               .arg(p, vantrel::textForm(voltage)));
        // Above the range: one up, as the engine ranges, while there is one.
        if (!m_engine.auto_range || m_range <= kHighestRange)
            return false;
        --m_range;
        send(SMU, p, "range", QString::number(m_range));
    }
}
