/*
 * Turns switching operations into "pixgateio" commands on an open Device. Settings go through
 * setValuePin or setDirection, which ask for no reply and then pause, so a series of them blocks
 * the calling thread for one pause per command. The public functions catch SerialError and give
 * false or 0; commands sent before the failure are not undone. Pixel lists of mixed element types
 * are first reduced to whole numbers, and riser replies of several shapes are reduced to one
 * number.
 */
#include "util/Pixgatev2.h"

#include "util/SettingsRecord.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"
#include "vantrel/Errors.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using vantrel::CallOptions;
using vantrel::Device;
using vantrel::ReplyValue;

namespace {

// The board sends nothing back to a setting; over USB a late byte would be
// read as the reply to the next command, so every setting is followed by a pause.
void pauseAfterSetting()
{
    // A duration<double> without a period counts seconds. Initialise sends 2 directions, 12 pixels
    // and 1 SMU setting, so it waits through 15 of these pauses.
    std::this_thread::sleep_for(std::chrono::duration<double>(vantrel::kNoReplyPause));
}

void setValuePin(Device &device, int pin, const vantrel::Word &value)
{
    device["pixgateio"]["set"]["value"]["pin"](pin, value, CallOptions::noResponse());
    pauseAfterSetting();
}

void setDirection(Device &device, int port, int direction)
{
    device["pixgateio"]["set"]["direction"]["ppins"](port, direction, CallOptions::noResponse());
    pauseAfterSetting();
}

std::optional<int> wholeNumber(double value)
{
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. The bounds lie one beyond int's because the fraction is cut afterwards:
    // 2147483647.9 still gives 2147483647.
    if (!std::isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0)
        return std::nullopt;
    return static_cast<int>(std::trunc(value));
}

// An element of a pixel list as a whole number, as far as it is one.
std::optional<int> pixelNumber(const QVariant &element)
{
    switch (element.userType()) {
    case QMetaType::Bool:
        return element.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return element.toInt();
    case QMetaType::Double:
    case QMetaType::Float:
        // A real is cut towards zero, so 3.9 names pixel 3.
        return wholeNumber(element.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return SettingsText::readInteger(element.toString());
    default:
        return std::nullopt;
    }
}

}  // namespace

namespace Pixgatev2 {

bool Initialise(Device &device)
{
    // Both ports get direction 0 before any pin is written; then all pixels go off and the SMU
    // switch goes to 0.
    try {
        setDirection(device, 0, 0);
        setDirection(device, 1, 0);
    } catch (const vantrel::SerialError &) {
        return false;
    }
    QVector<int> all;
    for (int pixel = 1; pixel <= kPixelCount; ++pixel)
        all << pixel;
    if (!PixelMultiple(device, all, false))
        return false;
    return SwitchSMU(device, 0);
}

bool Pixel(Device &device, int pixel, bool enable)
{
    try {
        // The pixel must be 1 to 12: it is passed on as pin n - 1 unchecked, and 13 would reach
        // pin 12, EXTERNAL.
        setValuePin(device, pixel - 1, enable);
    } catch (const vantrel::SerialError &) {
        return false;
    }
    return true;
}

bool PixelMultiple(Device &device, const QVariantList &pixel_list, bool enable)
{
    try {
        for (const QVariant &element : pixel_list) {
            const std::optional<int> pixel = pixelNumber(element);
            if (!pixel)
                continue;
            setValuePin(device, *pixel - 1, enable);
        }
    } catch (const vantrel::SerialError &) {
        return false;
    }
    return true;
}

bool PixelMultiple(Device &device, const QVector<int> &pixel_list, bool enable)
{
    // Wrapping the numbers as variants lets both overloads share one sending loop.
    QVariantList list;
    for (int pixel : pixel_list)
        list << pixel;
    return PixelMultiple(device, list, enable);
}

bool ExternalBNC(Device &device, bool enable)
{
    try {
        setValuePin(device, EXTERNAL, enable);
    } catch (const vantrel::SerialError &) {
        return false;
    }
    return true;
}

bool SwitchSMU(Device &device, int smu_no)
{
    try {
        setValuePin(device, SMU_SWITCH, smu_no);
    } catch (const vantrel::SerialError &) {
        return false;
    }
    return true;
}

bool LuxSensor(Device &device, bool enable)
{
    try {
        // The sensor is switched on by a low pin.
        setValuePin(device, LUX_SENSOR, !enable);
    } catch (const vantrel::SerialError &) {
        return false;
    }
    return true;
}

int getRiserType(Device &device)
{
    ReplyValue reply;
    try {
        reply = device["pixgateio"]["get"]["rbid"]();
    } catch (const vantrel::SerialError &) {
        return 0;
    }
    return riserTypeOf(reply);
}

int riserTypeOf(const ReplyValue &reply)
{
    std::optional<int> id;
    // Only the first value of a list or table counts, cut to a whole number: a list starting with
    // 67.0 gives 67. Empty containers leave id unset, which ends as 0.
    switch (reply.kind()) {
    case ReplyValue::Kind::List:
        if (!reply.list().isEmpty())
            id = wholeNumber(reply.list().first());
        break;
    case ReplyValue::Kind::Number:
        id = wholeNumber(reply.number());
        break;
    case ReplyValue::Kind::Table:
        if (!reply.table().isEmpty() && !reply.table().first().isEmpty())
            id = wholeNumber(reply.table().first().first());
        break;
    case ReplyValue::Kind::Text:
        id = SettingsText::readInteger(reply.text());
        break;
    default:
        break;
    }
    return id.value_or(0);
}

double getRiserConnected(Device &device)
{
    ReplyValue reply;
    try {
        setDirection(device, 0, 1);
        setDirection(device, 1, 1);
        reply = device["pixgateio"]["get"]["value"]["pin"](static_cast<int>(RISER_CONNECTED));
        // The ports go back to direction 0 before the reading is judged; if one of these two
        // commands fails, the reading is dropped and 0 returned.
        setDirection(device, 0, 0);
        setDirection(device, 1, 0);
    } catch (const vantrel::SerialError &) {
        return 0;
    }
    if (reply.isNumber() && std::isfinite(reply.number()))
        return reply.number();
    if (reply.isList() && reply.list().size() == 1 && std::isfinite(reply.list().first()))
        return reply.list().first();
    // Anything else cannot show a holder: the caller refuses to measure.
    return 0;
}

int pixelsOnRiser(int riser_id)
{
    // An ID not listed here counts as 8 pixels. A failed getRiserType gives 0 and so counts as no
    // pixels.
    switch (riser_id) {
    case 0:
        return 0;
    case 65:
    case 67:
        return 6;
    case 69:
        return 4;
    case 70:
    case 71:
        return 12;
    default:
        return 8;
    }
}

}  // namespace Pixgatev2
