// The pixel-switching board on the SMU's I/O port, driven through an open
// instrument handle with "pixgateio" commands. Used by the measurement engine
// (automated switching) and by the riser lookup. A serial-port failure stops
// an operation's series and is reported by its result; other failures pass on.
#pragma once

#include <QVariantList>
#include <QVector>

namespace vantrel {
class Device;
class ReplyValue;
}

namespace Pixgatev2 {

// Board pins; pixel n (1 to 12) is pin n - 1.
enum SB_PINS {
    EXTERNAL = 12,         // external BNC socket
    SMU_SWITCH = 13,       // which SMU channel the board's BNC carries: 0 SMU 1, 1 SMU 2
    LUX_SENSOR = 14,       // light sensor, driven inverted
    RISER_CONNECTED = 15,  // read back: non-zero when a riser is plugged in
};
constexpr int kPixelCount = 12;

// Each returns true when every command was sent, false when a serial-port
// failure stopped the series.
bool Initialise(vantrel::Device &device);
bool Pixel(vantrel::Device &device, int pixel, bool enable);
// Elements that are not whole numbers (a text such as "x") are skipped.
bool PixelMultiple(vantrel::Device &device, const QVariantList &pixel_list, bool enable);
bool PixelMultiple(vantrel::Device &device, const QVector<int> &pixel_list, bool enable);
bool ExternalBNC(vantrel::Device &device, bool enable);
bool SwitchSMU(vantrel::Device &device, int smu_no);
bool LuxSensor(vantrel::Device &device, bool enable);

// Riser board identity; 0 for none, for a failing port and for a reply that
// does not hold a whole number.
int getRiserType(vantrel::Device &device);
// The riser ID a reply to "pixgateio get rbid" gives, by the same rule.
int riserTypeOf(const vantrel::ReplyValue &reply);
// Pixels a riser board carries, by its ID; 0 for no riser.
int pixelsOnRiser(int riser_id);
// The riser pin read with both ports in direction 1; 0 means no device holder.
// A failure during the read leaves the ports in direction 1.
double getRiserConnected(vantrel::Device &device);

}  // namespace Pixgatev2
